/*
 * Registers fallback font files for two families and builds fonts by pixel height. Registration
 * has to come first, since pixelFont sets a family only if the font database already knows it.
 */
#include "platform/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace mixtrel::platform {

void registerClassicFonts(const QString& fontFolder)
{
    struct Face {
        QString family;
        QStringList files;
    };
    const Face faces[] = {{QStringLiteral("Tahoma"), {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}},
                          {QStringLiteral("MS Sans Serif"), {QStringLiteral("ms_sans_serif.ttf")}}};
    for (const Face& face : faces) {
        // An installed family takes precedence, and repeated calls don't register the files again
        // once the family is known.
        if (QFontDatabase::hasFamily(face.family))
            continue;
        for (const QString& file : face.files)
            QFontDatabase::addApplicationFont(fontFolder + u'/' + file);
    }
}

QFont pixelFont(const QString& family, int pixelHeight)
{
    QFont font;
    if (QFontDatabase::hasFamily(family))
        font.setFamily(family);
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace mixtrel::platform
