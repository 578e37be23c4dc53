// The MyMemory translation service: GET /get, one line per request.
#pragma once

#include <optional>
#include <string>

namespace rozodid {

// The translation of one line; throws on any failure (HTTP error status,
// time-out after 20 s, a reply that is not JSON, a status other than 200).
std::string _mymemory_translate(const std::string& text, const std::string& source, const std::string& target,
                                const std::optional<std::string>& email = std::nullopt);

// The query string of that request: q (first 480 characters), langpair, de.
std::string mymemory_query(const std::string& text, const std::string& source, const std::string& target,
                           const std::optional<std::string>& email);

// responseData.translatedText of a reply body; throws TranslateError carrying
// responseDetails (or the status) when responseStatus is not 200.
std::string parse_mymemory_reply(const std::string& body);

}  // namespace rozodid
