// The menu item of the whole-file job.
#include "app/rozodid.h"

#include "translate/translate_job.h"

namespace rozodid {

void Rozodid::translate_japanese_subtitle() { translate_job().translate_japanese_subtitle(); }

}  // namespace rozodid
