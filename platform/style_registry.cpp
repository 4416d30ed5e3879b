/*
 * Turns the style files of a folder into named looks and puts one of them on the running
 * application. applyStoredStyle reads the whole folder before it looks for the name, so one bad
 * file keeps any style from being applied, even when another was asked for. A bad file ends in an
 * exception; an unknown name ends in a message and leaves the look alone.
 */
#include "platform/style_registry.h"

#include "platform/desktop.h"
#include "platform/panel_style.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>

namespace mixtrel::platform {

namespace {

[[noreturn]] void unreadable(const QString& fileName, const QString& why)
{
    throw StyleReadError(QStringLiteral("The stored style %1 cannot be read: %2").arg(fileName, why).toStdString());
}

} // namespace

Style parseStyle(const QString& fileName, const QByteArray& content)
{
    const QString text = QString::fromUtf8(content);
    const qsizetype open = text.indexOf(u"/*");
    const qsizetype close = text.indexOf(u"*/", open + 2);
    if (open < 0 || close < 0)
        unreadable(fileName, QStringLiteral("no header comment"));

    Style style;
    // Rules after the header, if any, are a style sheet; without them the look is drawn in code.
    if (!text.mid(close + 2).trimmed().isEmpty())
        style.styleSheet = text;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    // A line needs one word of letters or hyphens, a colon and a value; blanks around them are
    // dropped, a carriage return too. Prose such as "See also: x" is skipped, but "Note: x" counts
    // as a bad palette line.
    static const QRegularExpression entry(QStringLiteral(R"(^\s*([A-Za-z-]+)\s*:\s*(\S.*?)\s*$)"));
    const QString header = text.mid(open + 2, close - open - 2);
    for (const QString& line : header.split(u'\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1);
        const QString value = match.captured(2);
        if (key == u"Style-Name") {
            style.name = value;
            continue;
        }
        bool known = false;
        const int role = roles.keyToValue(key.toLatin1().constData(), &known);
        const QColor colour = QColor::fromString(value);
        if (!known || !colour.isValid())
            unreadable(fileName, QStringLiteral("bad palette line \"%1\"").arg(line.trimmed()));
        style.palette.setColor(static_cast<QPalette::ColorRole>(role), colour);
    }
    if (style.name.isEmpty())
        unreadable(fileName, QStringLiteral("no Style-Name"));
    return style;
}

void StyleRegistry::registerFolder(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            unreadable(name, file.errorString());
        add(parseStyle(name, file.readAll()));
    }
}

void StyleRegistry::add(Style style)
{
    styles_.push_back(std::move(style));
}

// The first match in order of adding wins. The pointer reaches into the vector, so a later add or
// registerFolder can leave it dangling.
const Style* StyleRegistry::find(const QString& name) const
{
    for (const Style& style : styles_) {
        if (style.name.compare(name, Qt::CaseInsensitive) == 0)
            return &style;
    }
    return nullptr;
}

void applyStyle(const Style& style)
{
    // The application takes ownership of the new style. The palette comes after it, since changing
    // the style can reset the palette.
    QApplication::setStyle(new PanelStyle);
    QApplication::setPalette(style.palette);
    qApp->setStyleSheet(style.styleSheet);
}

void applyStoredStyle(Desktop& desktop, const QString& folder, const QString& name)
{
    StyleRegistry registry;
    registry.registerFolder(folder);
    if (const Style* style = registry.find(name)) {
        applyStyle(*style);
        return;
    }
    desktop.showMessage(
        {MessageKind::StyleErrorDialog, QStringLiteral("Fehler"), QStringLiteral("Style '%1' not found.").arg(name)});
}

} // namespace mixtrel::platform
