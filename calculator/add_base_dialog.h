#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mixtrel::platform {
class Desktop;
} // namespace mixtrel::platform

namespace mixtrel::calculator {

// The add-base dialog: the user types one base; "OK" checks the numbers and keeps the dialog open
// until they pass. Enter and Escape do nothing; closing through the frame is "Cancel".
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(platform::Desktop& desktop, QWidget* mainWindow = nullptr);

    void Reset();
    void Button1Click(); // "OK"

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    QLabel* Label3;
    QLineEdit* Edit3;
    QLabel* Label4;
    QLineEdit* Edit4;
    QLabel* Label5;
    QLineEdit* Edit5;
    QLabel* Label6;
    QLineEdit* Edit6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Label10;
    QLineEdit* Edit7;
    QLabel* Label11;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void FormActivate();
    void placeOverMainWindow();

    platform::Desktop& desktop_;
    QWidget* mainWindow_;
    bool placed_ = false;
};

} // namespace mixtrel::calculator
