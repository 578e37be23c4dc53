// The window's settings map: read once at start, written after every change.
#include "app/rozodid.h"

#include "app/credentials.h"
#include "app/log.h"

#include <QMessageBox>

namespace rozodid {

Config Rozodid::_load_config() { return load_config_file(playlist_store_dir.toStdString(), *credentials_); }

void Rozodid::_save_config() { save_config_file(playlist_store_dir.toStdString(), config, *credentials_); }

}  // namespace rozodid
