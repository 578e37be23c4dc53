/*
 * Cuts the incoming bytes into lines and folds those lines into events. Text not yet ended by CR
 * or LF waits in pending_, while the event name and data gathered so far wait in their own fields,
 * so both survive between feed calls. A blank line releases the event; finish supplies one when
 * the stream ends.
 */
#include "translate/event_stream.h"

namespace rozodid {

std::vector<ServerEvent> EventStreamReader::feed(std::string_view bytes) {
    std::vector<ServerEvent> out;
    for (char c : bytes) {
        if (last_was_cr_) {
            last_was_cr_ = false;
            // The CR already ended the line, perhaps in the previous piece; a second ending would
            // read as a blank line.
            if (c == '\n') continue;  // the LF of a CR LF
        }
        if (c == '\r' || c == '\n') {
            last_was_cr_ = c == '\r';
            line(pending_, out);
            pending_.clear();
        } else {
            pending_ += c;
            if (!started_ && pending_.size() >= 3) {
                started_ = true;
                if (pending_.compare(0, 3, "\xEF\xBB\xBF") == 0) pending_.erase(0, 3);
            }
        }
    }
    return out;
}

std::vector<ServerEvent> EventStreamReader::finish() {
    std::vector<ServerEvent> out;
    if (!pending_.empty()) line(pending_, out);
    pending_.clear();
    line("", out);
    return out;
}

void EventStreamReader::line(std::string_view text, std::vector<ServerEvent>& out) {
    if (!started_) {
        started_ = true;
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    }
    if (text.empty()) {
        // An event without a data line is dropped, its name with it.
        if (has_data_) out.push_back({event_.empty() ? "message" : event_, data_});
        event_.clear();
        data_.clear();
        has_data_ = false;
        return;
    }
    if (text.front() == ':') return;
    std::string_view field = text;
    std::string_view value;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        event_ = value;
    } else if (field == "data") {
        // "data: a" then "data: b" gives "a\nb"; has_data_ also counts an empty first data line.
        if (has_data_) data_ += '\n';
        data_ += value;
        has_data_ = true;
    }
}

}  // namespace rozodid
