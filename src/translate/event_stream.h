// An incremental reader of server-sent events (text/event-stream): bytes go
// in as they arrive, in pieces of any size (a piece may end inside a UTF-8
// sequence or a CR LF); whole events come out. Line ends CR, LF or CR LF; a
// leading byte-order mark is dropped; comment lines and unknown fields are
// ignored; several data lines join with LF. One reader per stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rozodid {

struct ServerEvent {
    std::string event;  // "message" when the event named none
    std::string data;
};

class EventStreamReader {
public:
    // The events completed by this piece.
    std::vector<ServerEvent> feed(std::string_view bytes);
    // At the end of the stream: an event whose blank line never came.
    std::vector<ServerEvent> finish();

private:
    void line(std::string_view text, std::vector<ServerEvent>& out);
    std::string pending_;
    bool started_ = false;
    bool last_was_cr_ = false;
    std::string event_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace rozodid
