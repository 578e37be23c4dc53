/*
 * Routes lines to an engine and merges the answers. A model engine runs first when one is chosen,
 * has a key and, for Claude, that key is not marked as refused. The lines it left open are
 * gathered by position, sent to the free engines as a shorter list and written back to their
 * places. The overloads only unpack their arguments, so the routing rules live in one function.
 */
#include "translate/dispatch.h"

#include "base/log.h"
#include "base/text_util.h"
#include "translate/claude.h"
#include "translate/free_translate.h"
#include "translate/gemini.h"
#include "translate/services.h"

namespace rozodid {

namespace {

// Gives the model engines one call signature, so the router needs no branch per engine. A new
// engine needs a function with these parameters and a case in llm_engine.
struct LlmEngine {
    const char* label;
    TranslationResult (*translate)(const std::vector<std::string>&, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const ProgressCallback&, const CancelTest&);
};

// Null means the free engines. The entries are static, so the returned pointer stays valid.
const LlmEngine* llm_engine(Engine engine) {
    static const LlmEngine gemini{"Gemini", &_gemini_translate};
    static const LlmEngine claude{"Claude", &_claude_translate};
    switch (engine) {
    case Engine::gemini: return &gemini;
    case Engine::claude: return &claude;
    case Engine::free_engines: break;
    }
    return nullptr;
}

// The range spans the hiragana and katakana blocks, which also hold the middle dot U+30FB and the
// long-vowel mark U+30FC.
bool holds_kana(const std::string& text) {
    for (char32_t c : utf8_to_u32(text))
        if (c >= 0x3040 && c <= 0x30FF) return true;
    return false;
}

}  // namespace

std::string engine_label(Engine engine) {
    const LlmEngine* llm = llm_engine(engine);
    return llm ? llm->label : "무료 엔진";
}

// Compares trimmed texts, so an echo that differs only in outer whitespace still counts. A line
// whose proper translation equals its source, such as a bare number, goes to the free engines as
// well.
bool is_untranslated(const std::optional<std::string>& value, const std::string& source_text,
                     const std::string& source_lang) {
    if (!value) return true;
    const std::string trimmed = trim(*value);
    if (trimmed.empty()) return true;
    if (trimmed == trim(source_text)) return true;
    if (source_lang == "ja" && holds_kana(trimmed)) return true;
    return false;
}

TranslationResult translate_texts(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const ProgressCallback& progress_cb,
                                  const std::optional<std::string>& email, Engine engine,
                                  const std::optional<std::string>& api_key, const std::string& model,
                                  const CancelTest& cancel) {
    if (texts.empty()) return {};
    const LlmEngine* llm = llm_engine(engine);
    const bool has_key = api_key && !api_key->empty();
    // Spares a request that the last refusal says would fail again. The test compares keys, so a
    // newly entered key is tried at once.
    if (engine == Engine::claude && has_key && is_claude_dead_key(*api_key)) {
        log_warning("Claude 키 인증/크레딧 오류 상태 — 무료 엔진 사용");
        llm = nullptr;
    }
    if (!llm || !has_key) return _free_translate(texts, source, target, progress_cb, email, cancel);

    TranslationResult result(texts.size());
    try {
        result = llm->translate(texts, source, target, *api_key, model, progress_cb, cancel);
    } catch (const std::exception& e) {
        log_exception(e, "%s 번역 전체 실패 — 무료 백엔드로 폴백", llm->label);
        // Leaves one unset slot per line, so the search below finds all of them missing and the
        // free engines take over the whole list.
        result.assign(texts.size(), std::nullopt);
    }
    // After a cancel the open slots stay as they are and no free engine is started.
    if (cancel && cancel()) return result;

    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (is_untranslated(result[i], texts[i], source)) missing.push_back(i);
    if (missing.empty()) return result;

    log_info("%s 미번역 %d줄 → 무료 백엔드 보충", llm->label, missing.size());
    std::vector<std::string> lines;
    lines.reserve(missing.size());
    for (std::size_t i : missing) lines.push_back(texts[i]);
    // Gets no progress callback: its count would run over the shorter list after the model engine
    // had reported against the full one.
    const TranslationResult filled = _free_translate(lines, source, target, {}, email, cancel);
    // Needs one slot per line sent. An unset slot overwrites too, so an echoed line that the free
    // engines also miss ends up unset.
    for (std::size_t k = 0; k < missing.size(); ++k) result[missing[k]] = filled[k];
    return result;
}

TranslationResult translate_texts(const std::vector<std::string>& texts, const std::string& source,
                                  const std::string& target, const EngineChoice& choice,
                                  const ProgressCallback& progress_cb, const std::optional<std::string>& email,
                                  const CancelTest& cancel) {
    return translate_texts(texts, source, target, progress_cb, email, choice.engine, choice.api_key, choice.model,
                           cancel);
}

// With "ja" as the source, the kana test of is_untranslated applies to a model engine's answers
// here.
TranslationResult live_translate(const std::vector<std::string>& texts, const EngineChoice& choice,
                                 const CancelTest& cancel) {
    return translate_texts(texts, "ja", "ko", choice, {}, std::string(MYMEMORY_EMAIL), cancel);
}

}  // namespace rozodid
