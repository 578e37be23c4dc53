// The window's settings map: read once at start, written after every change.
#include "app/rozodid.h"

#include "base/credentials.h"
#include "base/log.h"


namespace rozodid {

Config Rozodid::_load_config() { return load_config_file(settings_dir_.toStdString(), *credentials_); }

void Rozodid::_save_config() {
    bool keys_stored = true;
    save_config_file(settings_dir_.toStdString(), config, *credentials_, &keys_stored);
    // Without a reachable credential store the keys live only in memory for
    // this run; say so once, and never fall back to the file.
    if (!keys_stored && !_told_keys_unsaved) {
        _told_keys_unsaved = true;
        dialogs().message(this, UserDialogs::Icon::Warning, "API 키 저장 실패",
                          "API 키를 시스템 자격 증명 저장소에 저장하지 못했습니다.\n"
                          "이번 실행 동안에만 사용되며 설정 파일에는 저장되지 않습니다.");
    }
}

}  // namespace rozodid
