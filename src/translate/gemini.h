// The Gemini engine: one generateContent request per batch of lines, with a
// JSON response schema. The key travels in the x-goog-api-key header, never
// in the address. Any thread; no state between calls.
#pragma once

#include "base/config.h"
#include "base/translate_fn.h"

#include <string>
#include <vector>

namespace rozodid {

// The request body of one batch (prompt included).
Json gemini_request_body(const std::vector<std::string>& batch, const std::string& source, const std::string& target);

// The answer text of a generateContent reply body: the first candidate's parts
// joined and trimmed. Throws TranslateError ("...candidates 없음...",
// "Gemini 응답이 비어 있음") or for a body that is not JSON.
std::string parse_gemini_reply(const std::string& body);
// The lines of an answer text (a JSON array); throws TranslateError.
std::vector<std::string> parse_gemini_lines(const std::string& text);

// Sends one body; the answer text, never empty. Failure texts: "HTTP {status}:
// {first 300 characters of the body}", the candidates/empty texts above, or
// the network failure's own message.
std::string _gemini_call(const std::string& api_key, const std::string& model, const Json& body, double timeout = 25);

std::vector<std::string> _gemini_batch(const std::vector<std::string>& batch, const std::string& source,
                                       const std::string& target, const std::string& api_key, const std::string& model);

TranslationResult _gemini_translate(const std::vector<std::string>& texts, const std::string& source,
                                    const std::string& target, const std::string& api_key,
                                    const std::string& model = DEFAULT_GEMINI_MODEL,
                                    const ProgressCallback& progress_cb = {}, const CancelTest& cancel = {});

// Whether key, model and network work; never throws.
bool _probe_gemini(const std::string& api_key, const std::string& model = DEFAULT_GEMINI_MODEL);

}  // namespace rozodid
