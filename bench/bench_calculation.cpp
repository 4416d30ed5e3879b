// "Add" and "Calculate" on 1,000, 10,000 and 100,000 rows in the real main window (offscreen).
// The cost per row should stay about the same: time(100,000) / time(10,000) at most 12.
#include "app/main_window.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <map>

using namespace mixtrel::app;
using namespace mixtrel::calculator;
using namespace mixtrel::platform;

namespace {

class QuietDesktop : public Desktop {
public:
    void showMessage(const Message& message) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", message.text.toLocal8Bit().constData());
    }
};

struct Timing {
    double add = 0;
    double calculate = 0;
};

Timing measure(int rows)
{
    QuietDesktop desktop;
    TForm1 form(desktop, Form1Settings{});
    form.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    // A long name first, so the name column fits its contents for every later row.
    form.Add(TLiquidBase{"A base with a rather long name", 10, 50, 50, 0, 0, 3});
    for (int i = 1; i < rows; ++i)
        form.Add(
            TLiquidBase{"Base " + std::to_string(i), 1 + i % 50, 30.0 + i % 40, 70.0 - i % 40, 0, 0, (i % 13) * 0.5});
    QApplication::processEvents(); // the list lays out and paints what it shows
    Timing timing;
    timing.add = clock.nsecsElapsed() / 1e9;

    clock.restart();
    form.Button3->click();
    QApplication::processEvents();
    timing.calculate = clock.nsecsElapsed() / 1e9;
    return timing;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::map<int, Timing> timings;
    for (int rows : {1000, 10000, 100000}) {
        timings[rows] = measure(rows);
        std::printf("%7d rows: Add %8.1f ms (%.2f us/row)   Calculate %8.1f ms (%.2f us/row)\n", rows,
                    timings[rows].add * 1e3, timings[rows].add * 1e6 / rows, timings[rows].calculate * 1e3,
                    timings[rows].calculate * 1e6 / rows);
    }
    std::printf("time(100,000) / time(10,000): Add %.1f, Calculate %.1f (goal <= 12)\n",
                timings[100000].add / timings[10000].add, timings[100000].calculate / timings[10000].calculate);
}
