// The maker's feed commands of mixtrel-checkscript, run as the maker runs them: keys made,
// feeds signed and read back, and bad input that must leave every file as it was.
#include "updater/openssl_handles.h"
#include "updater/update_feed.h"

#include "tests/support/temp_dir.h"
#include "updater/feed_signature.h"
#include "updater/feed_time.h"
#include "updater/installer_check.h"
#include "updater/text_encoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// Each test starts the checkscript program as a separate process and judges it by exit status,
// captured output and the files it leaves. The fixture lays out folders for keys, published feeds
// and input, but makes no keys: a test creates them first, then signs, then verifies or reads
// back. Results are checked by a second route, either OpenSSL called directly or the updater
// library's own reader. Refusals are checked by comparing snapshots of a folder taken before and
// after the command.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace mixtrel::updater;
using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::TempDir;


// Gives a view, not a copy: the text must outlive the span, so callers keep file contents in a
// named string while the bytes are in use.
std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string
// rather than an error, so tests check the exit status or the file's existence where that
// difference matters.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces whatever the file held. A file that cannot be opened throws, which ends the test there
// instead of letting it go on with input that was never set up.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Every file under the folder with its contents and mode: what "nothing was written" compares.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Folders, links and pipes get an entry too, so the size of the map counts everything below
    // the folder and not regular files alone.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // lstat describes a link itself, so a link whose target does not exist is still recorded
        // as a link.
        struct stat status { };
        ::lstat(entry.path().c_str(), &status);
        const std::string name = fs::relative(entry.path(), folder).string();
        // The mode includes the file type: a regular file with permissions 0644 is recorded as
        // "33188:" and its contents. Only regular files are opened, because reading a pipe that
        // has no writer would block the test.
        files[name] = std::to_string(status.st_mode) + ":" + (S_ISREG(status.st_mode) ? readFile(entry.path()) : "");
    }
    return files;
}

// What one run of the tool left behind. A status of -1 means it did not exit by itself; a real
// exit status is 0 to 255, so -1 matches no status a test expects.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs mixtrel-checkscript with the arguments; its output goes to files in a folder of its own.
Outcome run(const std::vector<std::string>& arguments)
{
    // Must live until both output files have been read back, as the folder belongs to this object.
    const TempDir logs("mixtrel-feed-tool-log");
    const std::string outPath = (logs.path() / "out").string();
    const std::string errPath = (logs.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is at its end from the start, so the tool cannot wait for someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program's name comes first, as argv[0], with the test's arguments after it.
    std::vector<std::string> all{MIXTREL_CHECKSCRIPT};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, so they are collected only once that vector
    // is complete; a later insertion could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child inherits this process's environment and also its umask, which the keygen test
    // relies on. The result is an error number, zero for success; errno is not used.
    const int spawned = posix_spawn(&pid, MIXTREL_CHECKSCRIPT, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " MIXTREL_CHECKSCRIPT);
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so only that error is tried
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome result;
    // WEXITSTATUS has a meaning only after a normal exit; a tool ended by a signal is reported as
    // -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Added to failure messages, so that a failed check shows what the tool itself said.
std::string describe(const Outcome& r)
{
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// One line on standard error, naming the tool.
void expectOneLineReason(const Outcome& r)
{
    EXPECT_EQ(r.err.rfind("mixtrel-checkscript: ", 0), 0u) << describe(r);
    // Without this check an empty text would pass the next one: size() - 1 wraps round to the
    // largest value, which equals the npos that find returns.
    ASSERT_FALSE(r.err.empty());
    // The first line break must be the last character, which proves that there is exactly one line
    // and that it is ended.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << describe(r);
}

// Makes a key inside the test, without the tool, for the forms the tool must refuse. The type is
// an OpenSSL algorithm name; failure throws, so the returned key is never null.
PkeyPtr generate(const char* type)
{
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1)
        throw std::runtime_error("cannot make a key");
    // The key size is an RSA setting, so it is applied for that type alone, and only after
    // keygen_init has prepared the context.
    if (std::string_view(type) == "RSA" && EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) != 1)
        throw std::runtime_error("cannot make a key");
    if (EVP_PKEY_generate(context.get(), &made) != 1)
        throw std::runtime_error("cannot make a key");
    // Generation hands over a raw pointer that the caller must free; from here the returned owner
    // does so.
    return PkeyPtr(made);
}

// The PEM forms a key can be written in: a plain private key, one encrypted with a passphrase, and
// the public half.
enum class Pem { Private, EncryptedPrivate, Public };

// Builds the PEM text in a memory BIO, so a private key reaches the disk only where the caller
// writes it.
std::string pemOf(EVP_PKEY* key, Pem form)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // The length 6 passed below counts the letters without the terminating null.
    static const char passphrase[] = "secret";
    int written = 0;
    if (form == Pem::Public)
        written = PEM_write_bio_PUBKEY(bio.get(), key);
    else if (form == Pem::EncryptedPrivate)
        written = PEM_write_bio_PrivateKey(bio.get(), key, EVP_aes_256_cbc(),
                                           reinterpret_cast<const unsigned char*>(passphrase), 6, nullptr, nullptr);
    else
        written = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    if (written != 1)
        throw std::runtime_error("cannot write the key");
    char* data = nullptr;
    // This yields a pointer into the BIO's own buffer. The text is copied into the returned string
    // before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Gives a null key when the file is missing or holds no readable private key; callers assert on it
// before use.
PkeyPtr readPrivatePem(const fs::path& path)
{
    const std::string pem = readFile(path);
    // The BIO reads straight from `pem` without copying it. As `pem` is declared first it is
    // destroyed last, and so outlives the BIO.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The bare 32 bytes of an Ed25519 public key, without PEM or any other wrapping. Other key sizes
// do not fit this helper.
std::array<unsigned char, 32> rawPublicKey(EVP_PKEY* key)
{
    std::array<unsigned char, 32> raw{};
    // Goes in as the room available and comes back as the number of bytes written, hence the
    // second check.
    std::size_t length = raw.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, raw.data(), &length), 1);
    EXPECT_EQ(length, raw.size());
    return raw;
}

// OpenSSL's own base64, so that the tool is checked against another writer than its own.
std::string base64(std::span<const unsigned char> bytes)
{
    // Every three bytes begun take four characters, and EVP_EncodeBlock adds a terminating null.
    // For a 32-byte key that is 4 * 11 + 1 = 45 bytes of room.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    // The returned length leaves out the null, so this trims it: 44 characters remain for a
    // 32-byte key, 88 for a 64-byte signature.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string sha256Hex(std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return toHex(digest);
}

// A key's id is the first 16 hex digits, that is the first 8 bytes, of the SHA-256 of its raw
// public key. It is computed here independently of the tool.
std::string keyIdOf(EVP_PKEY* key)
{
    const auto raw = rawPublicKey(key);
    return sha256Hex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())).substr(0, 16);
}

// A signature file for the bytes, made with OpenSSL as the feed's documentation describes it.
std::string signatureFile(EVP_PKEY* key, std::string_view bytes)
{
    // Ed25519 hashes the message itself, so no digest is named at the start, and the whole text is
    // signed in one call instead of piece by piece.
    const MdCtxPtr context(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(context.get(), signature.data(), &length, asBytes(bytes).data(), bytes.size()) != 1)
        throw std::runtime_error("cannot sign");
    // Key id, one space, base64 signature and a line end: 16 + 1 + 88 + 1 = 106 bytes.
    return keyIdOf(key) + " " + base64(signature) + "\n";
}

// Gives each test fresh folders, an installer and notes. Nothing is signed yet and no key exists,
// so a test that signs calls keygen() first.
class FeedTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        keys = dir.path() / "keys";
        // Holds published files alone, so that counting its entries shows whether a command left
        // anything extra beside the feed and signature.
        site = dir.path() / "site";
        input = dir.path() / "input";
        fs::create_directories(keys);
        fs::create_directories(site);
        fs::create_directories(input);
        privateKey = keys / "feed.pem";
        publicKey = keys / "feed.pub";
        installer = input / "MixtrelSetup-2.5.0.exe";
        notes = input / "notes.txt";
        feed = site / "update.json";
        // 204811 bytes of varied content, including null bytes. The odd length means the installer
        // does not end on a 1024-byte boundary, so a reader working in blocks has to handle a
        // short last one.
        for (std::size_t i = 0; i < 200 * 1024 + 11; ++i)
            installerBytes.push_back(static_cast<char>((i * 40503) >> 5));
        writeFile(installer, installerBytes);
        // Accented letters in UTF-8, quotes, a backslash and line ends must all come through the
        // feed's JSON unchanged.
        writeFile(notes, "Faster mixing.\nL\xC3\xADne tw\xC3\xB6 \"quoted\" and a back\\slash.\n");
    }

    // Works once per test for these names, since the tool does not replace existing key files. It
    // returns a value, so it uses EXPECT; gtest's ASSERT needs a function returning void.
    Outcome keygen()
    {
        const Outcome r = run({"keygen", privateKey.string(), publicKey.string()});
        EXPECT_EQ(r.status, 0) << describe(r);
        return r;
    }

    // A complete, valid command. After the command word the arguments strictly alternate between
    // option and value; the bad-input test steps through them in pairs and depends on that.
    std::vector<std::string> signArguments(const std::string& version = "2.5.0", const std::string& expiresIn = "30d") const
    {
        return {"sign-feed", "--key", privateKey.string(), "--product", "Mixtrel", "--version", version, "--url",
                "https://download.mixtrel.example/MixtrelSetup-2.5.0.exe", "--installer", installer.string(), "--notes",
                notes.string(), "--expires-in", expiresIn, "--minimum-version", "2.0", "--out", feed.string()};
    }

    // Reads the published files through the updater library within the test process, with the real
    // clock and the public key file as the one pinned key. The installed version defaults to
    // 2.4.1, below every version these tests sign.
    UpdateFeed readAsAProgram(const std::string& current = "2.4.1") const
    {
        FeedExpectations expectations;
        expectations.product = "Mixtrel";
        expectations.currentVersion = current;
        expectations.now = system_clock::now();
        // Both strings are named because the reader is given views into them.
        const std::string bytes = readFile(feed);
        const std::string signature = readFile(feed.string() + ".sig");
        return readSignedFeed(asBytes(bytes), asBytes(signature), {parsePinnedKey(readFile(publicKey))}, expectations);
    }

    // Declared before the other members, so it is destroyed after them.
    TempDir dir{"mixtrel-feed-tool"};
    fs::path keys, site, input, privateKey, publicKey, installer, notes, feed;
    std::string installerBytes;
};

// ---------------------------------------------------------------------------
// keygen

TEST_F(FeedTool, KeygenWritesAnOwnerOnlyPrivateKeyAndItsPublicKeyWhateverTheUmask)
{
    // With 0 nothing is masked, so the tool itself must keep the private key closed to others;
    // with 077 group and other rights are masked, yet the public key must still end up as 0644.
    for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(umask));
        // The key files of the previous round must go, or keygen would refuse to write.
        fs::remove(privateKey);
        fs::remove(publicKey);
        // The leading :: reaches the system call, which the loop variable of the same name hides.
        // The mask is put back before the first ASSERT, which could leave the test early and pass
        // the changed mask on to later ones.
        const mode_t previous = ::umask(umask);
        const Outcome r = run({"keygen", privateKey.string(), publicKey.string()});
        ::umask(previous);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(r.err.empty()) << describe(r);

        EXPECT_EQ(fs::status(privateKey).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(publicKey).permissions(), fs::perms(0644));
        const PkeyPtr key = readPrivatePem(privateKey);
        ASSERT_TRUE(key);
        EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "ED25519"));
        // The public file holds only the base64 of the raw key and a line end.
        EXPECT_EQ(readFile(publicKey), base64(rawPublicKey(key.get())) + "\n");
        EXPECT_NE(r.out.find(keyIdOf(key.get())), std::string::npos) << describe(r);
    }
}

TEST_F(FeedTool, KeygenMakesAnotherKeyEachTime)
{
    keygen();
    const fs::path secondPrivate = keys / "second.pem";
    const fs::path secondPublic = keys / "second.pub";
    const Outcome r = run({"keygen", secondPrivate.string(), secondPublic.string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(readFile(publicKey), readFile(secondPublic));
}

TEST_F(FeedTool, KeygenOverwritesNothing)
{
    // Target of the dangling link. It lies outside the keys folder, where the snapshot would not
    // see it, so it is checked separately below.
    const fs::path elsewhere = dir.path() / "elsewhere";
    struct Existing {
        const char* name;
        std::function<void()> make;
        int status;
    };
    for (const Existing& e : std::initializer_list<Existing>{
             {"a private key file", [&] { writeFile(privateKey, "old private key\n"); }, 1},
             {"a public key file", [&] { writeFile(publicKey, "old public key\n"); }, 1},
             {"both", [&] { writeFile(privateKey, "old private key\n"); writeFile(publicKey, "old public key\n"); }, 1},
             {"a link to nowhere at the private key's name", [&] { fs::create_symlink(elsewhere, privateKey); }, 1},
             {"a folder at the public key's name", [&] { fs::create_directory(publicKey); }, 1},
         }) {
        SCOPED_TRACE(e.name);
        // Each case starts from an empty folder. When only one of the two names is taken, the
        // snapshot then also shows that the other file was not created.
        fs::remove_all(keys);
        fs::create_directories(keys);
        e.make();
        const auto before = snapshot(keys);
        const Outcome r = run({"keygen", privateKey.string(), publicKey.string()});
        EXPECT_EQ(r.status, e.status) << describe(r);
        expectOneLineReason(r);
        EXPECT_EQ(snapshot(keys), before);
        // Opening a dangling link for writing can create the file it points to; this shows that
        // the tool did not write through it.
        EXPECT_FALSE(fs::exists(elsewhere));
    }
}

// ---------------------------------------------------------------------------
// sign-feed and verify-feed

TEST_F(FeedTool, SignedFeedVerifiesAndReadsAsAProgramReadsIt)
{
    keygen();
    // The feed's times are whole seconds. If signing starts at 12:00:00.7, the feed may say
    // 12:00:00, which would fall before an unrounded start.
    const auto before = floor<seconds>(system_clock::now());
    const Outcome signing = run(signArguments());
    const auto after = system_clock::now();
    ASSERT_EQ(signing.status, 0) << describe(signing);
    // The feed and its signature, and no file left over beside them.
    EXPECT_EQ(snapshot(site).size(), 2u);
    ASSERT_TRUE(fs::is_regular_file(feed));
    ASSERT_TRUE(fs::is_regular_file(feed.string() + ".sig"));
    EXPECT_EQ(fs::status(feed).permissions(), fs::perms(0644));

    const UpdateFeed read = readAsAProgram();
    EXPECT_EQ(read.product, "Mixtrel");
    EXPECT_EQ(read.version, "2.5.0");
    EXPECT_EQ(read.minimumVersion, std::optional<std::string>("2.0"));
    EXPECT_EQ(read.url, "https://download.mixtrel.example/MixtrelSetup-2.5.0.exe");
    EXPECT_EQ(read.size, installerBytes.size());
    EXPECT_EQ(toHex(read.sha256), sha256Hex(installerBytes));
    EXPECT_EQ(read.notes, readFile(notes));
    EXPECT_GE(read.published, before);
    EXPECT_LE(read.published, after);
    EXPECT_EQ(read.expires, read.published + days(30));
    EXPECT_NO_THROW(checkInstallerAgainstFeed(installer, read));

    // The signature is plain Ed25519 over the file's bytes, as any Ed25519 implementation checks it.
    const PkeyPtr key = readPrivatePem(privateKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(read.signedBy, keyIdOf(key.get()));
    // Ed25519 gives the same signature each time for the same key and bytes, so the whole files
    // can be compared and not merely verified.
    EXPECT_EQ(readFile(feed.string() + ".sig"), signatureFile(key.get(), readFile(feed)));

    const Outcome verifying = run({"verify-feed", "--key", publicKey.string(), feed.string()});
    EXPECT_EQ(verifying.status, 0) << describe(verifying);
    EXPECT_TRUE(verifying.err.empty()) << describe(verifying);
    EXPECT_NE(verifying.out.find("version:        2.5.0\n"), std::string::npos) << describe(verifying);
    EXPECT_NE(verifying.out.find("sha256:         " + sha256Hex(installerBytes) + "\n"), std::string::npos);
    EXPECT_NE(verifying.out.find("signed by key:  " + read.signedBy + "\n"), std::string::npos);
    // OK must stand alone on the last line.
    EXPECT_TRUE(verifying.out.ends_with("\nOK\n")) << describe(verifying);
}

// A feed lives a year at most: up to that it is signed to expire after the lifetime given, and
// beyond it the refusal says how long a feed may live.
TEST_F(FeedTool, LifetimesUpToAYearAreSigned)
{
    keygen();
    // The longest lifetime is given in both units: 366 days are 366 * 24 = 8784 hours. Both must
    // be accepted, as the limit itself is still allowed.
    const std::vector<std::pair<std::string, seconds>> lifetimes
        = {{"1h", hours(1)}, {"366d", days(366)}, {"8784h", hours(366 * 24)}, {"30d", days(30)}};
    for (const auto& [text, lifetime] : lifetimes) {
        SCOPED_TRACE(text);
        const Outcome r = run(signArguments("2.5.0", text));
        ASSERT_EQ(r.status, 0) << describe(r);
        const UpdateFeed read = readAsAProgram();
        EXPECT_EQ(read.expires - read.published, lifetime);
    }
    const Outcome refused = run(signArguments("2.5.0", "367d"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("\"367d\" is longer than a feed may live, 366 days"), std::string::npos)
        << describe(refused);
}

TEST_F(FeedTool, SigningAgainReplacesBothFiles)
{
    keygen();
    ASSERT_EQ(run(signArguments("2.5.0", "30d")).status, 0);
    const Outcome again = run(signArguments("2.5.1", "12h"));
    ASSERT_EQ(again.status, 0) << describe(again);
    // Two entries mean that no temporary or backup file stayed behind. Reading the feed next also
    // shows that the new signature belongs to the new feed.
    EXPECT_EQ(snapshot(site).size(), 2u);
    const UpdateFeed read = readAsAProgram();
    EXPECT_EQ(read.version, "2.5.1");
    EXPECT_EQ(read.expires, read.published + 12h);
}

TEST_F(FeedTool, VerifyFeedTakesEitherOfTwoPinnedKeys)
{
    keygen();
    ASSERT_EQ(run(signArguments()).status, 0);
    const fs::path newPrivate = keys / "new.pem";
    const fs::path newPublic = keys / "new.pub";
    ASSERT_EQ(run({"keygen", newPrivate.string(), newPublic.string()}).status, 0);
    // The key that signed is given second, so a first key that does not match must not end the
    // search.
    const Outcome r = run({"verify-feed", "--key", newPublic.string(), "--key", publicKey.string(), feed.string()});
    EXPECT_EQ(r.status, 0) << describe(r);
}

TEST_F(FeedTool, VerifyFeedRefusesAndSaysWhy)
{
    keygen();
    const PkeyPtr key = readPrivatePem(privateKey);
    ASSERT_TRUE(key);
    const fs::path otherPrivate = keys / "other.pem";
    const fs::path otherPublic = keys / "other.pub";
    ASSERT_EQ(run({"keygen", otherPrivate.string(), otherPublic.string()}).status, 0);

    const auto now = floor<seconds>(system_clock::now());
    // Writes the feed by hand with times chosen freely, which sign-feed does not offer: it takes a
    // lifetime, not a publication date.
    const auto feedText = [&](sys_seconds published, sys_seconds expires) {
        return "{\"product\": \"Mixtrel\", \"version\": \"2.5.0\", \"published\": \"" + formatFeedTime(published)
               + "\", \"expires\": \"" + formatFeedTime(expires)
               + "\", \"url\": \"https://download.mixtrel.example/Setup.exe\", \"size\": 1, \"sha256\": \""
               + sha256Hex("x") + "\", \"notes\": \"\"}";
    };
    const auto signedBy = [&](EVP_PKEY* signer, const std::string& text) {
        return std::pair<std::string, std::optional<std::string>>(text, signatureFile(signer, text));
    };
    const std::string good = feedText(now - 1h, now + days(1));
    std::string changed = good;
    // Turns 2.5.0 into 2.5.1. The text stays valid JSON of the same length, so the signature is
    // what gives the change away.
    changed[changed.find("2.5.0") + 4] = '1';
    const PkeyPtr other = readPrivatePem(otherPrivate);

    struct Refusal {
        const char* name;
        // No second value means that no signature file is written for the case.
        std::pair<std::string, std::optional<std::string>> files; // the feed and its signature, if any
        const char* kind;
    };
    // The expired, early and non-JSON feeds carry valid signatures from the pinned key, so each is
    // refused for its content and not for its signature.
    for (const Refusal& c : std::initializer_list<Refusal>{
             {"signed with a key not pinned", signedBy(other.get(), good), "UnknownKey"},
             {"changed after signing", {changed, signatureFile(key.get(), good)}, "BadSignature"},
             {"without a signature file", {good, std::nullopt}, "Unsigned"},
             {"expired", signedBy(key.get(), feedText(now - days(2), now - days(1))), "Expired"},
             {"published an hour from now", signedBy(key.get(), feedText(now + 1h, now + days(1))), "NotYetPublished"},
             {"not JSON", signedBy(key.get(), "product=Mixtrel"), "Malformed"},
         }) {
        SCOPED_TRACE(c.name);
        writeFile(feed, c.files.first);
        // Clears the signature of the case before, which would otherwise stand beside the unsigned
        // feed. Removing a file that is not there is no error.
        fs::remove(feed.string() + ".sig");
        if (c.files.second)
            writeFile(feed.string() + ".sig", *c.files.second);
        const Outcome r = run({"verify-feed", "--key", publicKey.string(), feed.string()});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out.find("OK"), std::string::npos) << describe(r);
        expectOneLineReason(r);
        EXPECT_NE(r.err.find(c.kind), std::string::npos) << describe(r);
    }
}

// ---------------------------------------------------------------------------
// Bad input: a clear reason, a status that says so, and every file as it was

TEST_F(FeedTool, BadInputWritesNothing)
{
    keygen();
    // A feed published before, which a failed command must leave as it is.
    ASSERT_EQ(run(signArguments("2.4.9")).status, 0);

    const PkeyPtr rsa = generate("RSA");
    const PkeyPtr ed25519 = generate("ED25519");
    const fs::path rsaKey = input / "rsa.pem";
    const fs::path encryptedKey = input / "encrypted.pem";
    const fs::path publicPem = input / "public.pem";
    const fs::path fifo = input / "pipe.exe";
    const fs::path latin1Notes = input / "latin1.txt";
    const fs::path longNotes = input / "long.txt";
    writeFile(rsaKey, pemOf(rsa.get(), Pem::Private));
    writeFile(encryptedKey, pemOf(ed25519.get(), Pem::EncryptedPrivate));
    writeFile(publicPem, pemOf(ed25519.get(), Pem::Public));
    // Nothing ever writes to this pipe, so a tool that opened it for plain reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The byte E9 opens a three-byte sequence in UTF-8, and a line end cannot continue it.
    writeFile(latin1Notes, "Caf\xE9\n");
    // The notes alone take up the whole size allowed for a feed, so with the other fields around
    // them the feed must exceed it.
    writeFile(longNotes, std::string(kMaxFeedSize, 'x'));

    // The good command with one option's value replaced, or the option dropped (empty value).
    const auto sign = [&](const std::string& option, std::optional<std::string> value) {
        std::vector<std::string> arguments = signArguments("2.5.0");
        // Starts after the command word and visits option names only, so a value that looks like
        // an option is never taken for one.
        for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
            if (arguments[i] != option)
                continue;
            // An empty string keeps the option with an empty value; only a missing value drops the
            // option.
            if (value) {
                arguments[i + 1] = *value;
            } else {
                // Removes the option together with its value, so the remaining pairs stay aligned.
                arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                                arguments.begin() + static_cast<std::ptrdiff_t>(i + 2));
            }
            return arguments;
        }
        // A misspelled option in the table below stops the test, instead of running the unchanged
        // good command.
        throw std::logic_error("no option " + option);
    };
    const auto plus = [&](std::vector<std::string> arguments, std::initializer_list<std::string> more) {
        arguments.insert(arguments.end(), more);
        return arguments;
    };

    struct BadInput {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    // Status 2 marks a command line that is wrong in itself, such as a missing option or a
    // malformed value. Status 1 marks a well-formed command whose files or keys cannot be used.
    const std::vector<BadInput> cases = {
        {"an RSA private key", sign("--key", rsaKey.string()), 1},
        {"an encrypted private key", sign("--key", encryptedKey.string()), 1},
        {"a public key in PEM", sign("--key", publicPem.string()), 1},
        {"the raw public key file", sign("--key", publicKey.string()), 1},
        {"a private key that is not there", sign("--key", (input / "missing.pem").string()), 1},
        {"an installer that is not there", sign("--installer", (input / "missing.exe").string()), 1},
        {"a folder for the installer", sign("--installer", input.string()), 1},
        {"a pipe for the installer", sign("--installer", fifo.string()), 1},
        {"notes that are not there", sign("--notes", (input / "missing.txt").string()), 1},
        {"notes that are not UTF-8", sign("--notes", latin1Notes.string()), 1},
        {"notes too long for a feed", sign("--notes", longNotes.string()), 1},
        {"a feed in a folder that is not there", sign("--out", (site / "missing" / "update.json").string()), 1},
        {"a version with a letter", sign("--version", "2.5.x"), 2},
        {"a version with a suffix", sign("--version", "2.5.0-rc1"), 2},
        {"an empty version", sign("--version", ""), 2},
        {"a version with two dots together", sign("--version", "2..5"), 2},
        {"a minimum version with a letter", sign("--minimum-version", "2.a"), 2},
        {"a duration without a unit", sign("--expires-in", "30"), 2},
        {"a duration of none", sign("--expires-in", "0d"), 2},
        {"a duration in weeks", sign("--expires-in", "4w"), 2},
        {"a duration in minutes or months", sign("--expires-in", "30m"), 2},
        {"a negative duration", sign("--expires-in", "-5d"), 2},
        {"a duration without a number", sign("--expires-in", "d"), 2},
        {"a duration too long to write", sign("--expires-in", "99999999d"), 2},
        // A feed that never expires would let a frozen answer stand: a year is the most.
        {"a lifetime of a year and a day", sign("--expires-in", "367d"), 2},
        {"a lifetime of a year and an hour, in hours", sign("--expires-in", "8785h"), 2},
        {"a lifetime of 999999 days", sign("--expires-in", "999999d"), 2},
        {"a line end in the product", sign("--product", "Mixtrel\n"), 2},
        {"a control character in the url", sign("--url", "https://download.mixtrel.example/\x01Setup.exe"), 2},
        {"an empty product", sign("--product", ""), 2},
        {"no --key", sign("--key", std::nullopt), 2},
        {"no --installer", sign("--installer", std::nullopt), 2},
        {"no --out", sign("--out", std::nullopt), 2},
        {"no --expires-in", sign("--expires-in", std::nullopt), 2},
        {"--version twice", plus(signArguments(), {"--version", "2.6.0"}), 2},
        {"an unknown option", plus(signArguments(), {"--colour", "blue"}), 2},
        {"an option without its value", plus(signArguments(), {"--notes"}), 2},
        {"a stray argument", plus(signArguments(), {"extra"}), 2},
        {"keygen with one file", {"keygen", (keys / "only.pem").string()}, 2},
        {"verify-feed without a key", {"verify-feed", feed.string()}, 2},
        {"verify-feed without a feed", {"verify-feed", "--key", publicKey.string()}, 2},
        {"verify-feed with a PEM public key", {"verify-feed", "--key", publicPem.string(), feed.string()}, 1},
    };
    const fs::path everything = dir.path();
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case over keys, input and site together, so a change is blamed on
        // the command that made it.
        const auto before = snapshot(everything);
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(r.out.empty()) << describe(r);
        expectOneLineReason(r);
        EXPECT_EQ(snapshot(everything), before);
    }
    // After all the refusals, the feed published at the start still verifies and reads as before.
    EXPECT_EQ(readAsAProgram().version, "2.4.9");
}

} // namespace
