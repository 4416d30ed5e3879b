// A second baseline of the start-up benchmark: the least any program can do in Mixtrel's order of
// start-up. A window with text is shown and painted, one request goes to the check address with
// libcurl, then an empty main window is shown. No style, no fonts of its own, no verifier: what it
// costs beyond the empty window is what the order itself costs.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

void checkOnce(const char* address)
{
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> request(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(request.get(), CURLOPT_URL, address);
    curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(request.get());
}

} // namespace

int main(int argc, char* argv[])
{
    std::puts("STEP main");
    std::fflush(stdout);
    QApplication application(argc, argv);
    {
        QLabel checking(QStringLiteral("Checking for updates..."));
        checking.resize(300, 80);
        checking.show();
        checking.repaint();
        checkOnce(MIXTREL_FLOOR_CHECK_URL);
    }
    QWidget window;
    window.resize(671, 609);
    window.show();
    std::puts("SHOWN");
    std::fflush(stdout);
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
