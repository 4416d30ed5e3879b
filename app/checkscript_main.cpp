// mixtrel-checkscript: writes the server's update check script for the program's makers. It
// calls the same writer as the updater component, needs no display, and ends with 0 when the
// script was written, 1 when it could not be, 2 for a wrong command line (a version of anything
// but digits and dots among them). Its commands keygen, sign-feed and verify-feed make and check
// the signed update feed.

#include "app/feed_tool.h"
#include "updater/check_script.h"

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kUsageLine = "usage: mixtrel-checkscript LANG VERSION [FOLDER]\n";
const char* const kUsage = "\n"
                           "Writes the update check script for the program version VERSION into FOLDER\n"
                           "(default: the current folder).\n"
                           "  LANG     PHP  writes checkUpdates.php\n"
                           "           ASP  writes checkUpdates.asp (classic ASP)\n"
                           "           (upper case, as the updater compares them)\n"
                           "  VERSION  the program's version, such as 1.0.0.3 or 1003: digits and dots; the\n"
                           "           script compares its digits, the dots removed, as the check sends them\n"
                           "\n"
                           "Publish the script at the address the program's check address names.\n"
                           "\n"
                           "keygen writes a new Ed25519 key pair for signing update feeds, the private key\n"
                           "readable by its owner alone. sign-feed writes FEED_FILE and FEED_FILE.sig for an\n"
                           "installer, expiring after DURATION (such as 30d or 12h). verify-feed reads a feed\n"
                           "as the program would and prints its fields.\n";

void printUsage(std::FILE* stream)
{
    std::fputs(kUsageLine, stream);
    std::fputs(mixtrel::app::kFeedUsage, stream);
    std::fputs(kUsage, stream);
}

// The folder with its trailing separator, as the updater names it.
std::string folderText(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && mixtrel::app::isFeedCommand(argv[1]))
        return mixtrel::app::runFeedCommand(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "--help")) {
        printUsage(stdout);
        return 0;
    }
    if (arguments.size() < 2 || arguments.size() > 3) {
        printUsage(stderr);
        return 2;
    }
    const auto language = mixtrel::updater::scriptLanguage(arguments[0]);
    if (!language) {
        std::fprintf(stderr, "mixtrel-checkscript: unknown LANG \"%s\": use PHP or ASP\n\n", arguments[0].c_str());
        printUsage(stderr);
        return 2;
    }

    try {
        mixtrel::updater::scriptVersion(arguments[1]);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "mixtrel-checkscript: %s\n", error.what());
        return 2;
    }

    // The script is written in the character set of the user's locale.
    std::setlocale(LC_ALL, "");
    std::error_code error;
    const std::filesystem::path folder = arguments.size() == 3 ? std::filesystem::absolute(arguments[2], error)
                                                               : std::filesystem::current_path(error);
    const std::string folderName = folderText(folder);
    const std::string file = folderName + mixtrel::updater::scriptFileName(*language);
    try {
        if (error)
            throw std::system_error(error, "cannot find the folder");
        mixtrel::updater::writeCheckScript(file, *language, arguments[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\nmixtrel-checkscript: %s (%s)\n", mixtrel::updater::kScriptFailedText, failure.what(),
                     file.c_str());
        return 1;
    }
    std::printf("%s\n", mixtrel::updater::scriptCreatedText(*language, folderName).c_str());
    return 0;
}
