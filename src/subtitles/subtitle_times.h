// The time notations of subtitle files, in whole milliseconds.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace rozodid {

// SRT/WebVTT time: "[H:]MM:SS[,.]fff", hours optional, one to three fraction
// digits meaning the leading digits of the milliseconds ("00:00:01,5" is 1500,
// "01:02.25" is 62250). Throws std::invalid_argument for text not of that shape
// or a time beyond about 31 700 years either way.
long long _srt_time_to_ms(std::string_view text);

// ASS/SSA time: "H:MM:SS[.cc]", the fraction read as hundredths ("0:00:05.678"
// is 5670; anything after a second "." is ignored). Throws std::invalid_argument
// ("잘못된 ASS 시간: ...") when it is not three ":"-parts of whole numbers or
// lies beyond about 31 700 years either way.
long long _ass_time_to_ms(std::string_view text);

// "HH:MM:SS,mmm"; negative values count as 0; hours take three or more
// digits from 100 hours on.
std::string _ms_to_srt_time(long long ms);

}  // namespace rozodid
