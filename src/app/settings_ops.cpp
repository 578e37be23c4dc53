// The window's settings map: read once at start, written after every change.
#include "app/rozodid.h"

#include "base/credentials.h"
#include "base/log.h"


namespace rozodid {

Config Rozodid::_load_config() { return load_config_file(settings_dir_.toStdString(), *credentials_); }

void Rozodid::_save_config() {
    KeySaveReport report;
    save_config_file(settings_dir_.toStdString(), config, *credentials_, &report);
    // Without a reachable credential store a key typed in this run lives only
    // in memory, and one the file already held stays there; say each once.
    if (report.kept_in_file && !_told_key_in_file) {
        _told_key_in_file = true;
        dialogs().message(this, UserDialogs::Icon::Warning, "API 키 저장 실패",
                          "자격 증명 저장소가 응답하지 않아 API 키를 설정 파일(config.json)에 그대로 두었습니다.\n"
                          "저장소가 응답하면 키를 그곳으로 옮기고 설정 파일에서 지웁니다.");
    }
    if (report.memory_only && !_told_keys_unsaved) {
        _told_keys_unsaved = true;
        dialogs().message(this, UserDialogs::Icon::Warning, "API 키 저장 실패",
                          "API 키를 시스템 자격 증명 저장소에 저장하지 못했습니다.\n"
                          "이번 실행 동안에만 사용되며 설정 파일에는 저장되지 않습니다.");
    }
}

}  // namespace rozodid
