/*
 * Builds a small server script with the newest version number in it and puts it on disk.
 * writeCheckScript runs the whole path: the version is reduced to digits, set into the lines of
 * the chosen language, encoded for the current locale, then written beside the target and renamed
 * into place. A bad version or a character set without a converter is refused before a file is
 * created, so such a failure leaves the disk untouched.
 */
#include "updater/check_script.h"

#include "platform/unique_handle.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mixtrel::updater {

namespace {

bool isUtf8(std::string_view codeset)
{
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

// Converts UTF-8 text to the character set; characters it cannot hold, and bytes that are no
// UTF-8, become '?'.
std::string convert(std::string_view text, std::string_view codeset)
{
    const platform::UniqueIconv converter(std::string(codeset).c_str(), "UTF-8");
    if (!converter)
        throw std::system_error(errno, std::generic_category(), "no converter to " + std::string(codeset));
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    // Each round starts with an empty buffer, so E2BIG needs no more than another pass; iconv has
    // moved in and inLeft past what it converted.
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip one whole UTF-8 character and put a question mark in its place.
        out += '?';
        // The further bytes of a UTF-8 character have 10 as their top bits. The two bytes C3 A9
        // are skipped together and leave one '?', not two.
        std::size_t skip = 1;
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
            ++skip;
        in += skip;
        inLeft -= skip;
    }
    return out;
}

// Takes the reason from errno, so call it directly after the failing call.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAtomically(const std::string& path, std::string_view bytes)
{
    // In the target's own directory, since rename cannot move a file to another file system.
    // mkstemp writes the chosen name over the X's, so temporary then holds the real path.
    std::string temporary = path + ".XXXXXX";
    platform::UniqueFd file(::mkstemp(temporary.data()));
    if (!file)
        fail("cannot create a file beside " + path);
    bool renamed = false;
    const auto removeTemporary = [&] {
        if (!renamed)
            ::unlink(temporary.c_str());
    };
    try {
        // mkstemp gives access to the owner alone; this lets other accounts, such as a web
        // server's, read the script.
        if (::fchmod(file.get(), 0644) != 0)
            fail("cannot set the permissions of " + temporary);
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("cannot write " + temporary);
            // write may take fewer bytes than asked: after 4096 of 5000, the next round offers the
            // remaining 904.
            written += static_cast<std::size_t>(n);
        }
        // The content must reach the disk before the rename, or a crash could leave the final name
        // on an incomplete file.
        if (::fsync(file.get()) != 0)
            fail("cannot write " + temporary);
        if (!file.close())
            fail("cannot write " + temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail("cannot replace " + path);
        renamed = true;
    } catch (...) {
        removeTemporary();
        throw;
    }
}

} // namespace

std::optional<ScriptLanguage> scriptLanguage(std::string_view name)
{
    if (name == "PHP")
        return ScriptLanguage::Php;
    if (name == "ASP")
        return ScriptLanguage::Asp;
    return std::nullopt;
}

std::string scriptFileName(ScriptLanguage language)
{
    return language == ScriptLanguage::Php ? "checkUpdates.php" : "checkUpdates.asp";
}

std::string scriptVersion(std::string_view version)
{
    std::string digits;
    for (const char c : version) {
        if (c == '.')
            continue;
        if (c < '0' || c > '9')
            throw std::invalid_argument("The version \"" + std::string(version)
                                        + "\" may hold only digits and dots: whatever else it holds would become "
                                          "part of the script.");
        digits += c;
    }
    return digits;
}

std::vector<std::string> scriptLines(ScriptLanguage language, std::string_view version)
{
    // Both languages set v between double quotes; holding only digits, it cannot end the literal.
    const std::string v = scriptVersion(version);
    if (language == ScriptLanguage::Php)
        return {
            "<?php",
            "$newVersion = \"" + v + "\";",
            "$actualVersion = $_GET[\"ver\"];",
            "if ($actualVersion < $newVersion || $actualVersion == \"\") {",
            "    echo \"Outdated\";",
            "}else{",
            "    echo \"Updated\";",
            "}",
            "?>",
        };
    return {
        "<%",
        "Dim newVersion, actualVersion",
        "newVersion = \"" + v + "\"",
        "actualVersion = Request.QueryString(\"ver\")",
        "if (actualVersion < newVersion OR actualVersion = \"\") then",
        "    Response.Write \"Outdated\"",
        "else",
        "    Response.Write \"Updated\"",
        "end if",
        "%>",
    };
}

std::string encodeScript(const std::vector<std::string>& lines, std::string_view codeset)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // Even UTF-8 text goes through convert, which turns invalid bytes into '?'. The mark is added
    // afterwards.
    if (isUtf8(codeset))
        return "\xEF\xBB\xBF" + convert(text, "UTF-8");
    return convert(text, codeset);
}

std::string scriptCreatedText(ScriptLanguage language, std::string_view folder)
{
    return "The script " + scriptFileName(language) + " has been correcly created in " + std::string(folder);
}

void writeCheckScript(const std::string& path, ScriptLanguage language, std::string_view version)
{
    const std::vector<std::string> lines = scriptLines(language, version); // refuses a bad version first
    // nl_langinfo follows the locale set with setlocale; a program that has not called it gets the
    // character set of the "C" locale.
    writeAtomically(path, encodeScript(lines, nl_langinfo(CODESET)));
}

} // namespace mixtrel::updater
