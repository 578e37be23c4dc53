// A client of the free Google Translate web endpoint (/translate_a/single,
// client=gtx): open one for a language pair, translate one text at a time.
#pragma once

#include <optional>
#include <string>

namespace rozodid {

// Any thread; one object per caller (it holds only the pair and the address).
class GoogleTranslateClient {
public:
    GoogleTranslateClient(std::string source, std::string target);
    // The translation; throws (NetworkError, HttpError, TranslateError) on failure.
    std::string translate(const std::string& text) const;

private:
    std::string source_;
    std::string target_;
    std::string base_;
};

// The translation in the endpoint's reply: the first elements of the pieces
// in the reply's first array, joined in order ("" when the array is null).
// Throws TranslateError for a reply of another shape.
std::string parse_google_reply(const std::string& body);

// A client for the pair when the service answers the test word, else nothing.
std::optional<GoogleTranslateClient> _probe_google(const std::string& source, const std::string& target);

}  // namespace rozodid
