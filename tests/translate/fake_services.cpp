/*
 * Plays Google, MyMemory, Gemini and Claude on one loopback server, and points the four service
 * addresses in the environment at it. A request is recorded first and then answered by its
 * service's current handler. The default handlers read the lines out of the request and wrap a
 * marked translation of each in that service's reply format, so a test can tell which service
 * produced a line. Tests swap handlers and read the records while server threads are working, so
 * one mutex guards both. The process-wide test log is opened and read back here too.
 */
#include "fake_services.h"

#include "base/log.h"
#include "support/test_support.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace rozodid::test {

namespace {

// Gives one piece more than there are separators, keeping empty ones: "a\n" gives "a" and "", and
// an empty text gives one empty piece. Line counts therefore survive splitting and joining.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

// application/x-www-form-urlencoded, read here: the server library refuses
// such bodies over 8 KB, far less than a pack of Japanese lines the endpoint takes.
httplib::Params form_params(const std::string& body) {
    const auto decode = [](const std::string& in) {
        std::string out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '+') out += ' ';
            else if (in[i] == '%' && i + 2 < in.size()) {
                // Two hex digits make one byte, so "%E3" becomes the byte 0xE3, and a multi-byte
                // character is put together over several rounds. The index skips the digits here
                // and the percent sign in the loop's own step. An escape cut off at the end is
                // copied as it stands.
                out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else out += in[i];
        }
        return out;
    };
    httplib::Params params;
    for (const std::string& pair : split(body, '&')) {
        if (pair.empty()) continue;
        // The pair is cut at the first '=' before decoding, so an encoded %3D stays part of its
        // name or value. A name without '=' gets an empty value.
        const auto eq = pair.find('=');
        params.emplace(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    }
    return params;
}

}  // namespace

std::string Recorded::header(const std::string& name) const {
    // Header names are compared without regard to case, as HTTP requires; a missing header gives
    // an empty string.
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

std::string google_reply(const std::string& translated) {
    nlohmann::json pieces = nlohmann::json::array();
    const auto lines = split(translated, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline stays with its line except on the last, so joining the pieces gives the text
        // back: "a\nb" becomes "a\n" and "b".
        const std::string piece = lines[i] + (i + 1 < lines.size() ? "\n" : "");
        pieces.push_back(nlohmann::json::array({piece, "src", nullptr, nullptr, 10}));
    }
    return nlohmann::json::array({pieces, nullptr, "ja", nullptr, nullptr, nullptr, nullptr, nlohmann::json::array()})
        .dump();
}

void FakeServices::google_ok(const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    std::string out;
    const auto lines = split(q, '\n');
    // Translates line by line and puts back the same number of newlines, so the client can match
    // the reply to its lines by position.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        // The endpoint gives back an ideographic space for one.
        out += lines[i] == "\u3000" ? std::string("\u3000") : google_of(lines[i]);
    }
    res.set_content(google_reply(out), "application/json; charset=utf-8");
}

void FakeServices::mymemory_ok(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json reply = {{"responseData", {{"translatedText", mymemory_of(req.get_param_value("q"))}, {"match", 1}}},
                            {"responseDetails", ""},
                            {"responseStatus", 200}};
    res.set_content(reply.dump(), "application/json");
}

std::vector<std::string> gemini_request_lines(const std::string& body) {
    const auto request = nlohmann::json::parse(body);
    const std::string prompt = request["contents"][0]["parts"][0]["text"];
    // The lines are the JSON array after this marker. It must be in the prompt, and nothing but
    // the array may follow it, or the parse throws.
    const std::string marker = "Input (JSON array):\n";
    return nlohmann::json::parse(prompt.substr(prompt.find(marker) + marker.size())).get<std::vector<std::string>>();
}

void FakeServices::gemini_ok(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& line : gemini_request_lines(req.body)) lines.push_back(gemini_of(line));
    // The translated array is sent as text inside the reply, so it is encoded twice and the client
    // has to parse it a second time.
    nlohmann::json reply = {
        {"candidates", {{{"content", {{"parts", {{{"text", lines.dump()}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}}};
    res.set_content(reply.dump(), "application/json");
}

std::vector<std::string> claude_request_lines(const std::string& body) {
    const auto request = nlohmann::json::parse(body);
    // The message content is a string that itself holds a JSON array, hence the second parse.
    return nlohmann::json::parse(request["messages"][0]["content"].get<std::string>()).get<std::vector<std::string>>();
}

std::string claude_stream(const std::string& text, const std::string& stop_reason, int input_tokens, int output_tokens) {
    using nlohmann::json;
    std::string out;
    const auto event = [&](const std::string& name, const json& data) {
        // The blank line ends a server-sent event; without it the reader would run this event into
        // the next.
        out += "event: " + name + "\ndata: " + data.dump() + "\n\n";
    };
    // The input count comes with this first event, while the final output count follows in
    // message_delta near the end.
    event("message_start", {{"type", "message_start"},
                            {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                         {"content", json::array()}, {"stop_reason", nullptr},
                                         {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}});
    event("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                  {"content_block", {{"type", "text"}, {"text", ""}}}});
    event("ping", {{"type", "ping"}});
    // The text in two deltas, split inside the text.
    const std::size_t half = text.size() / 2;
    // Moves the cut past UTF-8 continuation bytes, so neither delta holds part of a character,
    // which dump() would reject. "고양이" has 9 bytes: the half is 4, inside the second character,
    // and the cut moves on to 6.
    std::size_t cut = half;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    for (const std::string& part : {text.substr(0, cut), text.substr(cut)})
        event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                      {"delta", {{"type", "text_delta"}, {"text", part}}}});
    event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", output_tokens}}}});
    event("message_stop", {{"type", "message_stop"}});
    return out;
}

void FakeServices::claude_ok(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& line : claude_request_lines(req.body)) lines.push_back(claude_of(line));
    // Claude's lines sit under "lines" in an object, whereas the Gemini reply is a bare array.
    res.set_content(claude_stream(nlohmann::json{{"lines", lines}}.dump()), "text/event-stream");
}

FakeServices::FakeServices()
    : google_(&google_ok), mymemory_(&mymemory_ok), gemini_(&gemini_ok), claude_(&claude_ok) {
    auto& http = server_.http();
    http.Get("/translate_a/single", [this](const auto& req, auto& res) { route("google", req, res); });
    http.Post("/translate_a/single",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                  httplib::Request full = req;
                  reader([&](const char* data, std::size_t n) {
                      // The body may arrive in several chunks, so they are appended; returning
                      // true asks for the next one.
                      full.body.append(data, n);
                      return true;
                  });
                  // Form fields join the query parameters, so handlers and tests read q the same
                  // way for GET and POST.
                  for (auto& [key, value] : form_params(full.body)) full.params.emplace(key, value);
                  route("google", full, res);
              });
    http.Get("/get", [this](const auto& req, auto& res) { route("mymemory", req, res); });
    http.Post(R"(/v1beta/models/([^/]+))", [this](const auto& req, auto& res) { route("gemini", req, res); });
    http.Post("/v1/messages", [this](const auto& req, auto& res) { route("claude", req, res); });
    server_.start();
    // Asked for after start(), when the server is listening.
    const std::string base = server_.url();
    // The variables belong to the process and are overwritten by each new instance, so the latest
    // one gets the traffic.
    for (const char* name : {"ROZODID_GOOGLE_URL", "ROZODID_MYMEMORY_URL", "ROZODID_GEMINI_URL", "ROZODID_ANTHROPIC_URL"})
        setenv(name, base.c_str(), 1);
}

FakeServices::~FakeServices() = default;

void FakeServices::route(const std::string& service, const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
        // Recording and copying the handler happen under the lock, but the handler runs outside
        // it. One that waits at a gate would otherwise block other requests and the test's own
        // look at the records. The copy also lets a test replace the handler while the old one is
        // running.
        std::lock_guard lock(mutex_);
        requests_.push_back({service, req.method, req.path, req.target, req.params, req.headers, req.body});
        handler = service == "google" ? google_ : service == "mymemory" ? mymemory_ : service == "gemini" ? gemini_ : claude_;
    }
    handler(req, res);
}

void FakeServices::set_google(Handler h) { std::lock_guard lock(mutex_); google_ = std::move(h); }
void FakeServices::set_mymemory(Handler h) { std::lock_guard lock(mutex_); mymemory_ = std::move(h); }
void FakeServices::set_gemini(Handler h) { std::lock_guard lock(mutex_); gemini_ = std::move(h); }
void FakeServices::set_claude(Handler h) { std::lock_guard lock(mutex_); claude_ = std::move(h); }

std::vector<Recorded> FakeServices::requests(const std::string& service) const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can go through it while more requests come in. An empty service
    // name selects all of them.
    std::vector<Recorded> out;
    for (const auto& r : requests_)
        if (service.empty() || r.service == service) out.push_back(r);
    return out;
}

void FakeServices::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void open_test_log() {
    static TempHome home;  // lives for the process (the log path is fixed at first use), removed at exit
    (void)home;
    // Later calls do nothing, so each fixture may call this without knowing whether it is the
    // first.
    if (!log_is_open()) log_open();
}

std::string test_log_text() {
    return read_all(QString::fromStdString(log_path())).toStdString();
}

}  // namespace rozodid::test
