// The JSON files of a model folder (config.json, vocabulary.json,
// tokenizer.json, preprocessor_config.json), parsed with a nesting limit:
// copying and printing a parsed value recurse once per level, so a hostile
// file must not reach them. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace rozodid::whisper {

inline constexpr int MAX_MODEL_JSON_DEPTH = 100;

// Throws ModelError "FILE: not valid JSON (...)" for bad or too deeply nested text.
nlohmann::json parse_model_json(const std::string& text, const std::string& file_name);

// v as an int; throws ModelError "FILE: WHAT is not a whole number" for a
// fraction, an exponent form or a value beyond int (converting those is undefined).
int model_json_int(const nlohmann::json& v, const std::string& file_name, const std::string& what);

}  // namespace rozodid::whisper
