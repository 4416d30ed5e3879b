/*
 * Shows one update offer and turns the user's answer into a Choice, either as a blocking question
 * or wired to an AsyncUpdater. The buttons go through answer(), which closes the dialog; Escape
 * and the close button reach the same finished handler with the default choice. offerUpdates()
 * opens a dialog without blocking when the updater announces an update, and carries the answer
 * back as a download, a reminder or a skipped version. The updater can move on behind the open
 * dialog, so Install checks its current state and offer first.
 */
#include "mixtrel/updater/update_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace mixtrel::updater {

// choice starts as RemindLater, so a dialog closed without a button already holds its answer;
// answered keeps chosen to a single emission. offer is a copy, from which retranslate() can build
// the texts again.
struct UpdateDialog::Private {
    UpdateOffer offer;
    Choice choice = Choice::RemindLater;
    bool answered = false;
    QLabel* heading = nullptr;
    QLabel* size = nullptr;
    QLabel* notesLabel = nullptr;
    QPlainTextEdit* notes = nullptr;
    QPushButton* install = nullptr;
    QPushButton* remind = nullptr;
    QPushButton* skip = nullptr;
};

UpdateDialog::UpdateDialog(const UpdateOffer& offer, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Private>())
{
    d->offer = offer;
    setObjectName(QStringLiteral("updateDialog"));

    d->heading = new QLabel(this);
    d->heading->setObjectName(QStringLiteral("version"));
    d->heading->setWordWrap(true);
    QFont bold = d->heading->font();
    bold.setBold(true);
    d->heading->setFont(bold);
    d->size = new QLabel(this);
    d->size->setObjectName(QStringLiteral("size"));
    d->notesLabel = new QLabel(this);
    // Plain text: the notes are shown as written, never as markup or links.
    d->notes = new QPlainTextEdit(this);
    d->notes->setObjectName(QStringLiteral("notes"));
    d->notes->setReadOnly(true);
    d->notes->setTabChangesFocus(true);
    d->notes->setPlainText(offer.notes);
    d->notesLabel->setBuddy(d->notes);

    d->install = new QPushButton(this);
    d->install->setObjectName(QStringLiteral("install"));
    d->install->setDefault(true);
    d->remind = new QPushButton(this);
    d->remind->setObjectName(QStringLiteral("remindLater"));
    d->skip = new QPushButton(this);
    d->skip->setObjectName(QStringLiteral("skipVersion"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(d->skip);
    buttons->addStretch(1);
    buttons->addWidget(d->remind);
    buttons->addWidget(d->install);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->heading);
    layout->addWidget(d->size);
    layout->addWidget(d->notesLabel);
    layout->addWidget(d->notes, 1);
    layout->addLayout(buttons);

    // What the offer lacks is hidden: a size of 0 shows no size line, and without a version there
    // is nothing to skip.
    d->size->setVisible(offer.size > 0);
    d->notesLabel->setVisible(!offer.notes.isEmpty());
    d->notes->setVisible(!offer.notes.isEmpty());
    d->skip->setVisible(!offer.version.isEmpty());
    setTabOrder(d->notes, d->install);
    setTabOrder(d->install, d->remind);
    setTabOrder(d->remind, d->skip);

    connect(d->install, &QPushButton::clicked, this, [this] { answer(Choice::Install); });
    connect(d->remind, &QPushButton::clicked, this, [this] { answer(Choice::RemindLater); });
    connect(d->skip, &QPushButton::clicked, this, [this] { answer(Choice::SkipVersion); });
    // Escape and the window's close button reject: "Remind me later", the choice that commits to
    // nothing.
    connect(this, &QDialog::finished, this, [this] {
        if (!d->answered) {
            d->answered = true;
            emit chosen(d->choice);
        }
    });

    // The texts come only now: every widget must exist first, and the size hint below measures
    // them.
    retranslate();
    resize(sizeHint().expandedTo(QSize(460, offer.notes.isEmpty() ? 0 : 320)));
    d->install->setFocus();
}

UpdateDialog::~UpdateDialog() = default;

const UpdateOffer& UpdateDialog::offer() const
{
    return d->offer;
}

UpdateDialog::Choice UpdateDialog::choice() const
{
    return d->choice;
}

// Runs a nested event loop until the dialog closes, then reads the stored choice, so Escape gives
// RemindLater.
UpdateDialog::Choice UpdateDialog::ask(const UpdateOffer& offer, QWidget* parent)
{
    UpdateDialog dialog(offer, parent);
    dialog.exec();
    return dialog.choice();
}

void UpdateDialog::answer(Choice choice)
{
    // Stored before done(), which emits finished at once: its handler reads this value, and would
    // otherwise report RemindLater for a click on Install.
    d->choice = choice;
    done(choice == Choice::Install ? QDialog::Accepted : QDialog::Rejected);
}

void UpdateDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// Builds the texts from the stored offer, so it can run again whenever the language changes. An &
// in a visible text marks its shortcut key; the accessible names leave it out. Sizes use decimal
// units: 12345678 bytes read as 12.3 MB in an English locale.
void UpdateDialog::retranslate()
{
    const UpdateOffer& offer = d->offer;
    setWindowTitle(tr("Update available"));
    setAccessibleName(windowTitle());
    d->heading->setText(offer.version.isEmpty() ? tr("A new version is available.")
                                                : tr("Version %1 is available.").arg(offer.version));
    d->heading->setAccessibleName(d->heading->text());
    d->size->setText(
        tr("Download size: %1").arg(QLocale().formattedDataSize(offer.size, 1, QLocale::DataSizeSIFormat)));
    d->size->setAccessibleName(d->size->text());
    d->notesLabel->setText(tr("&Release notes:"));
    d->notesLabel->setAccessibleName(tr("Release notes:"));
    d->notes->setAccessibleName(tr("Release notes"));
    d->notes->setAccessibleDescription(tr("What the new version brings"));

    d->install->setText(tr("&Install"));
    d->install->setAccessibleName(tr("Install"));
    d->install->setAccessibleDescription(tr("Downloads the new version, checks it and starts its installer"));
    d->remind->setText(tr("Remind me &later"));
    d->remind->setAccessibleName(tr("Remind me later"));
    d->remind->setAccessibleDescription(tr("Closes this window; the update is offered again later"));
    d->skip->setText(tr("&Skip this version"));
    d->skip->setAccessibleName(tr("Skip this version"));
    d->skip->setAccessibleDescription(tr("This version is not offered again; a later one will be"));
}

QMetaObject::Connection UpdateDialog::offerUpdates(AsyncUpdater& updater, QWidget* parent,
                                                   std::chrono::milliseconds remindPeriod)
{
    using State = AsyncUpdater::State;
    // The connection ends with its context, so a destroyed parent gets no more dialogs; without a
    // parent the updater stands in.
    QObject* context = parent != nullptr ? static_cast<QObject*>(parent) : &updater;
    // Shared by the function below and the answer's slot, to keep to one unanswered dialog at a
    // time. The QPointer turns null when its dialog is deleted.
    auto open = std::make_shared<QPointer<UpdateDialog>>();
    // The function reaches itself through a weak pointer only: a strong one in its own capture
    // would keep it alive forever.
    auto show = std::make_shared<std::function<void()>>();
    *show = [&updater, parent, remindPeriod, open, weakShow = std::weak_ptr<std::function<void()>>(show)] {
        // A slot of stateChanged(Idle) may have started the download already.
        if (*open || updater.state() != State::Idle)
            return;
        auto* dialog = new UpdateDialog(updater.offer(), parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        *open = dialog;
        // version is copied now, because updater.offer() may name another one by the time the user
        // answers.
        connect(dialog, &UpdateDialog::chosen, &updater,
                [&updater, remindPeriod, open, weakShow, version = updater.offer().version](Choice choice) {
            // Answered: the next offer may open a dialog, though this one is only deleted later.
            *open = nullptr;
            // Installs the version the user was shown, and no other: a newer offer found meanwhile
            // is shown first, and a check that has found none since (up to date) installs nothing.
            const auto installShown = [&updater, weakShow, version] {
                const UpdateOffer& now = updater.offer();
                if (now.url.isEmpty())
                    return;
                // With 2.1 on screen and 2.2 found meanwhile, Install opens a dialog for 2.2. Once
                // the connection is gone the weak pointer is empty, and nothing opens.
                if (now.version == version) {
                    updater.downloadUpdate();
                } else if (const auto again = weakShow.lock()) {
                    (*again)();
                }
            };
            switch (choice) {
            case Choice::Install:
                if (updater.state() == State::Idle) {
                    installShown();
                    return;
                }
                if (updater.state() != State::Checking)
                    return;
                {
                    // A scheduled check runs: install once it has ended.
                    auto once = std::make_shared<QMetaObject::Connection>();
                    *once = connect(&updater, &AsyncUpdater::stateChanged, &updater,
                                    [once, installShown](State state) {
                        if (state != State::Idle)
                            return;
                        // Disconnected first, so that a later return to Idle does not install
                        // again. The handle is shared because the slot needs a connection that
                        // exists only after connect() returns.
                        disconnect(*once);
                        installShown();
                    });
                }
                return;
            case Choice::RemindLater:
                updater.remindLater(remindPeriod);
                return;
            case Choice::SkipVersion:
                updater.skipVersion(version);
                return;
            }
        });
        // Returns at once, so the updater's signal is not held up while the user reads.
        dialog->open();
    };
    // The function lives as long as the connection's slot holds it.
    return connect(&updater, &AsyncUpdater::updateAvailable, context, [show] { (*show)(); });
}

} // namespace mixtrel::updater
