// The pour plan for 5, 50 and 500 bottles, beside one Calculate of the same list and one repaint
// of it in the real main window (offscreen). Goal: a 50-bottle plan takes less than the list's
// repaint, and well under 10 ms.
#include "app/main_window.h"
#include "calculator/pour_plan.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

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

// The median of `runs` timings of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        work();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

// Bottles as a shelf might hold them: rests of 1 to 60 ml, VG in steps of 10, a few strengths.
std::vector<TLiquidBase> shelf(int count, std::mt19937& random)
{
    static const double kNicotine[] = {0, 3, 6, 12, 18, 20};
    std::vector<TLiquidBase> bottles;
    for (int i = 0; i < count; ++i) {
        const double vg = static_cast<double>(random() % 11 * 10);
        bottles.push_back({"Bottle " + std::to_string(i + 1), 1 + static_cast<int>(random() % 60), 100 - vg, vg, 0, 0,
                           kNicotine[random() % 6]});
    }
    return bottles;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::mt19937 random(29);
    std::printf("%9s %12s %12s %12s %12s %14s %14s\n", "bottles", "most (ms)", "50 ml (ms)", "Calculate", "repaint",
                "most/Calc.", "most/repaint");
    for (const int count : {5, 50, 500}) {
        const std::vector<TLiquidBase> bottles = shelf(count, random);
        const int runs = count < 500 ? 51 : 5;
        const double most = medianMs(runs, [&] { (void)planPour(bottles, {3, 70, {}, {}}); });
        const double fixed = medianMs(runs, [&] { (void)planPour(bottles, {3, 70, {}, 50}); });

        QuietDesktop desktop;
        TForm1 form(desktop, Form1Settings{});
        form.show();
        for (const TLiquidBase& bottle : bottles)
            form.Add(bottle);
        QApplication::processEvents();
        const double calculate = medianMs(runs, [&] {
            form.Button3->click();
            QApplication::processEvents();
        });
        const double repaint = medianMs(runs, [&] { form.ListView1->viewport()->repaint(); });
        std::printf("%9d %12.3f %12.3f %12.3f %12.3f %14.2f %14.2f\n", count, most, fixed, calculate, repaint,
                    most / calculate, most / repaint);
    }
}
