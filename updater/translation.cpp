#include "mixtrel/updater/translation.h"

#include "updater/check_script.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QTranslator>

#include <memory>
#include <string_view>

// The translations are compiled into the library (rcc); a static library's resources are
// registered only when something names them, and only from outside any namespace.
static void registerTranslations()
{
    Q_INIT_RESOURCE(mixtrel_updater_translations);
}

namespace mixtrel::updater {
namespace {

// lupdate reads no constants: the component passes its script-failure text to tr() from
// kScriptFailedText, so it is spelled out here for lupdate to find, in the component's context.
constexpr const char* kScriptFailedSource = QT_TRANSLATE_NOOP(
    "mixtrel::updater::TkuWebUpdater", "Something has gone wrong creating Php script.\nNo file has been created.");
static_assert(std::string_view(kScriptFailedSource) == std::string_view(kScriptFailedText));

QPointer<QTranslator>& installed()
{
    static QPointer<QTranslator> translator;
    return translator;
}

} // namespace

bool installTranslation(const QLocale& locale)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    static const bool registered = (registerTranslations(), true);
    (void)registered;

    if (QTranslator* earlier = installed()) {
        QCoreApplication::removeTranslator(earlier);
        earlier->deleteLater();
        installed() = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("mixtrel_updater"), QStringLiteral("_"),
                          QStringLiteral(":/mixtrel-updater/translations")))
        return false;
    translator->setParent(application); // goes with the application
    QCoreApplication::installTranslator(translator.get());
    installed() = translator.release();
    return true;
}

} // namespace mixtrel::updater
