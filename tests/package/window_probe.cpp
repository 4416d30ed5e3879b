// A Qt plugin that a test loads into the installed program (QT_QPA_GENERIC_PLUGINS), so the
// program itself stays as installed: it tells on standard output what the program shows, answers
// any message box with its button, and ends the program once the main window is on screen.
//   BOX <title>|<text>                       for every message box
//   SHOWN <title>|<version label>|<file>     when the main window shows, then the program quits
//   ICON <sizes>                             the sizes of the main window's icon, "16,24,..."
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void tell(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class WindowProbe : public QObject {
public:
    WindowProbe() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            tell(QStringLiteral("BOX %1|%2").arg(box->windowTitle(), box->text()));
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        } else if (widget->objectName() == u"Form1" && !shown_) {
            shown_ = true;
            const auto* version = widget->findChild<QLabel*>(QStringLiteral("lblVersion"));
            tell(QStringLiteral("SHOWN %1|%2|%3")
                     .arg(widget->windowTitle(), version ? version->text() : QString(),
                          QCoreApplication::applicationFilePath()));
            QStringList sizes;
            for (const QSize& size : widget->windowIcon().availableSizes())
                sizes << QString::number(size.width());
            tell(QStringLiteral("ICON %1").arg(sizes.join(u',')));
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool shown_ = false;
};

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        // The application deletes what its generic plugins create when it goes.
        return key == u"mixtrelprobe" ? new WindowProbe : nullptr;
    }
};

} // namespace

#include "window_probe.moc"
