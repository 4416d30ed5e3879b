#pragma once

#include <QPalette>
#include <QString>

#include <stdexcept>
#include <vector>

namespace mixtrel::platform {

// A stored style that cannot be read.
class StyleReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A look for the whole program: a palette, drawn by PanelStyle, and a style sheet if the stored
// style has rules, under the name the style carries. A stored style is a style sheet whose first
// comment holds "Style-Name: <name>" and palette lines "<ColorRole>: #rrggbb"; its rules, if it
// has any, are the style sheet.
struct Style {
    QString name;
    QString styleSheet;
    QPalette palette;
};

Style parseStyle(const QString& fileName, const QByteArray& content);

class StyleRegistry {
public:
    // Reads and registers every style file in the folder (a resource folder such as ":/styles").
    void registerFolder(const QString& folder);
    void add(Style style);

    // Looks a style up by name, ignoring letter case; nullptr when there is none.
    const Style* find(const QString& name) const;

private:
    std::vector<Style> styles_;
};

// Applies the style to the running application.
void applyStyle(const Style& style);

class Desktop;

// Registers every stored style of the folder and applies the named one. A missing style is
// reported in the error dialog and the standard look stays; an unreadable one raises.
void applyStoredStyle(Desktop& desktop, const QString& folder, const QString& name);

} // namespace mixtrel::platform
