// The pour plan for 5, 50 and 500 bottles, beside one Calculate of the same list and one repaint
// of it in the real main window (offscreen). Goal: a 50-bottle plan takes less than the list's
// repaint, and well under 10 ms. Beside each time, what it answered: a plan and its ml, or a
// refusal and why, so that a refusal is never timed as a plan.
#include "app/main_window.h"
#include "calculator/pour_plan.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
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

// Bottles as a shelf might hold them: a mixer's four rests (30 ml 0 mg 50/50, 12 ml 18 mg
// 30/70, 7 ml 3 mg VG, a 10 ml 20 mg shot), which make 3 mg/ml at 70 % VG, then rests of 1 to
// 60 ml, VG in steps of 10, a few strengths.
std::vector<TLiquidBase> shelf(int count, std::mt19937& random)
{
    static const double kNicotine[] = {0, 3, 6, 12, 18, 20};
    std::vector<TLiquidBase> bottles{{"Base 50/50", 30, 50, 50, 0, 0, 0}, {"Strong 30/70", 12, 30, 70, 0, 0, 18},
                                     {"VG 3 mg", 7, 0, 100, 0, 0, 3}, {"Shot", 10, 50, 50, 0, 0, 20}};
    for (int i = static_cast<int>(bottles.size()); i < count; ++i) {
        const double vg = static_cast<double>(random() % 11 * 10);
        bottles.push_back({"Bottle " + std::to_string(i + 1), 1 + static_cast<int>(random() % 60), 100 - vg, vg, 0, 0,
                           kNicotine[random() % 6]});
    }
    return bottles;
}

// What a plan answered, in a few characters.
std::string answered(const std::optional<PourAnswer>& given)
{
    if (!given)
        return "gave up: time";
    const PourAnswer& answer = *given;
    const auto ml = [](double value) {
        const std::string text = std::to_string(value);
        return text.substr(0, text.find('.') + 2);
    };
    if (const auto* plan = std::get_if<PourPlan>(&answer)) {
        if (!plan->provenBest)
            return "cut short " + ml(plan->mix.ml) + (plan->mostPossibleMl > 0 ? " of <= " + ml(plan->mostPossibleMl) : "")
                + " ml";
        return "plan " + ml(plan->mix.ml) + " ml";
    }
    switch (std::get<Unreachable>(answer).why) {
    case Unreachable::Why::Composition: return "refused: mix";
    case Unreachable::Why::Volume: return "refused: amount";
    case Unreachable::Why::Grid: return "refused: 0.1 ml";
    default: return "refused: bottles";
    }
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::mt19937 random(29);
    std::printf("%7s %10s %-16s %10s %-16s %10s %10s %11s %13s\n", "bottles", "most (ms)", "answer", "half (ms)",
                "answer", "Calculate", "repaint", "most/Calc.", "most/repaint");
    for (const int count : {5, 50, 500}) {
        const std::vector<TLiquidBase> bottles = shelf(count, random);
        const int runs = count < 500 ? 51 : 5;
        // The answer, and its median time; one run only when the plan is given up.
        const auto solve = [&](const PourTarget& target, std::optional<PourAnswer>& answer) {
            QElapsedTimer clock;
            clock.start();
            try {
                answer = planPour(bottles, target);
            } catch (const PourPlanError& e) {
                if (e.kind() != PourPlanError::Kind::TooSlow)
                    throw;
                return static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
            return medianMs(runs, [&] { (void)planPour(bottles, target); });
        };
        const PourTarget most{3, 70, {}, {}};
        std::optional<PourAnswer> mostAnswer, halfAnswer;
        const double mostMs = solve(most, mostAnswer);
        // Half the most, which the bottles can surely give within the tolerance.
        PourTarget half = most;
        const auto* mostPlan = mostAnswer ? std::get_if<PourPlan>(&*mostAnswer) : nullptr;
        half.volume = mostPlan != nullptr ? std::round(mostPlan->mix.ml * 5) / 10 : 10;
        const double halfMs = solve(half, halfAnswer);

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
        std::printf("%7d %10.3f %-16s %10.3f %-16s %10.3f %10.3f %11.2f %13.2f\n", count, mostMs,
                    answered(mostAnswer).c_str(), halfMs, answered(halfAnswer).c_str(), calculate, repaint,
                    mostMs / calculate, mostMs / repaint);
    }
}
