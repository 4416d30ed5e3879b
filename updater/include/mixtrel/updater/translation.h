#pragma once

// The updater's texts in its user's language. The library carries its translations inside
// (German so far; they are also installed as share/mixtrel-updater/translations/*.qm); without
// installTranslation() every text is the English source text.

#include "mixtrel/updater/export.h"

#include <QLocale>

namespace mixtrel::updater {

// Installs the updater's translation for `locale` into the application, in place of the one an
// earlier call installed; true when there is one for that language (German: any "de" locale).
// Otherwise the earlier one is removed and the texts are English again. The default is the
// application's default locale. Call on the GUI thread once the application object exists;
// windows made later come in that language, open ones are told by QEvent::LanguageChange.
MIXTREL_UPDATER_EXPORT bool installTranslation(const QLocale& locale = QLocale());

} // namespace mixtrel::updater
