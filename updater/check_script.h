#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// The server-side scripts that answer the update check: "Outdated" when the asking version is
// lower than the newest one or empty, "Updated" otherwise.
enum class ScriptLanguage { Php, Asp };

// "PHP" or "ASP", compared exactly; anything else has no script.
std::optional<ScriptLanguage> scriptLanguage(std::string_view name);

std::string scriptFileName(ScriptLanguage language);

// The version as the check sends it and the script compares it: its digits, the dots removed
// ("2.5.0" gives "250", "1002" stays "1002"). Anything but digits and dots would become part of
// the script's source, so it throws std::invalid_argument, saying why.
std::string scriptVersion(std::string_view version);

// The script's lines (UTF-8, without line ends) with scriptVersion(version) inserted.
std::vector<std::string> scriptLines(ScriptLanguage language, std::string_view version);

// The lines in the character set named by codeset (as nl_langinfo gives it), every line ended by
// CR LF; a UTF-8 file starts with the byte-order mark. A character the set cannot hold becomes '?'.
std::string encodeScript(const std::vector<std::string>& lines, std::string_view codeset);

// What the maker is told: the script written into the folder (given with its trailing
// separator), or that writing it failed (the same words for both languages). The component's box
// shows the failure text too, through its translator; it is written here alone.
std::string scriptCreatedText(ScriptLanguage language, std::string_view folder);
inline constexpr const char* kScriptFailedText
    = "Something has gone wrong creating Php script.\nNo file has been created.";

// Writes the script for the version into path, in the character set of the current locale.
// The file appears whole or not at all: it is written beside its place and renamed into it.
// Throws std::invalid_argument for a version scriptVersion() refuses (nothing is written), and
// std::system_error, naming the file, when writing fails.
void writeCheckScript(const std::string& path, ScriptLanguage language, std::string_view version);

} // namespace mixtrel::updater
