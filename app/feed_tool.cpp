/*
 * Makes Ed25519 key pairs, signs update feeds with them and checks signed feeds, one command per
 * run. Control enters at runFeedCommand, which picks the command from argv[1]; each command sorts
 * its words into Arguments, reads its small inputs through readSmallFile and reports failure by
 * throwing, so the exit status is decided in one place. Output files go through NewFile or
 * PendingFile, whose destructors remove what was not kept or renamed, so an exception on the way
 * needs no clean-up code. signFeed checks its own result with the same verifyFeedSignature and
 * parseFeed that verifyFeed uses.
 */
#include "app/feed_tool.h"
#include "updater/openssl_handles.h"

#include "platform/unique_handle.h"
#include "updater/dotted_version.h"
#include "updater/feed_error.h"
#include "updater/feed_signature.h"
#include "updater/feed_time.h"
#include "updater/installer_check.h"
#include "updater/text_encoding.h"
#include "updater/update_feed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace mixtrel::app {
namespace {

namespace feed = mixtrel::updater;
using platform::UniqueFd;
using updater::BioPtr;
using updater::MdCtxPtr;
using updater::PkeyCtxPtr;
using updater::PkeyPtr;

// A wrong command line (exit status 2); every other exception ends the command with 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};



// Reads errno itself, so it has to be called right after the failing system call, before another
// call can change the value.
[[noreturn]] void failWithErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reports the oldest error in OpenSSL's queue for this thread and empties the rest, so that a
// later failure is not explained by leftovers of this one.
[[noreturn]] void failWithOpenSsl(const std::string& what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "no detail from OpenSSL";
    // The queue can be empty although the caller saw a failure, for example when only the length
    // check in publicKeyOf did not hold; the preset text then stands.
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    throw std::runtime_error(what + " (" + text + ")");
}

// write() may take fewer bytes than it is offered, so the loop goes on where the last call
// stopped: if 600 of 1000 bytes were taken, the next call offers 400 from offset 600. Empty input
// makes no call at all.
void writeAll(int fd, std::string_view bytes, const std::string& name)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal that came before a byte was written is no failure; the same part is offered
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWithErrno("cannot write " + name);
        written += static_cast<std::size_t>(n);
    }
}

// A small file read whole; a pipe or device is refused without blocking, a larger file at once.
std::string readSmallFile(const std::string& path, std::size_t limit, const std::string& what)
{
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the type check
    // below gets its turn. O_NOCTTY keeps a terminal named here from becoming the controlling one.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        failWithErrno("cannot open " + what + " " + path);
    // The type is asked of the open descriptor, not of the path, so it belongs to the very file
    // that is read below even if the path is renamed meanwhile.
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        failWithErrno("cannot read " + what + " " + path);
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error(what + " " + path + " is not a regular file");
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWithErrno("cannot read " + what + " " + path);
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block and not against the size fstat gave, so a file that grows during
        // reading is stopped too, at most one buffer past the limit. A file of exactly limit bytes
        // is accepted.
        if (bytes.size() > limit)
            throw std::runtime_error(what + " " + path + " is larger than " + std::to_string(limit) + " bytes");
    }
}

// A file that must not exist yet, removed again unless kept: keys are never overwritten, and a
// command that fails leaves none of them behind.
class NewFile {
public:
    // O_EXCL makes the test for an existing file and the creation one step, so a file that appears
    // after keygen's own look is still not overwritten. A constructor that throws runs no
    // destructor, so a file that was there before is not unlinked either.
    NewFile(std::string path, mode_t mode)
        : path_(std::move(path))
        , fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode))
        , mode_(mode)
    {
        if (!fd_ && errno == EEXIST)
            throw std::runtime_error(path_ + " exists already; keygen overwrites no file");
        if (!fd_)
            failWithErrno("cannot create " + path_);
    }
    // One object answers for removing one path; a copy would unlink it again, even after the other
    // one was kept.
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }

    // To be called once, since it closes the descriptor. A failed sync or close counts as a failed
    // write, because some file systems report a full disk only then. The file stays due for
    // removal until keep().
    void write(std::string_view bytes)
    {
        // The mode exactly, whatever the umask leaves of it.
        if (::fchmod(fd_.get(), mode_) != 0)
            failWithErrno("cannot set the permissions of " + path_);
        writeAll(fd_.get(), bytes, path_);
        if (::fsync(fd_.get()) != 0 || !fd_.close())
            failWithErrno("cannot write " + path_);
    }
    void keep() { kept_ = true; }

private:
    // Declared before fd_, because members are initialised in this order and fd_ opens this path.
    std::string path_;
    UniqueFd fd_;
    mode_t mode_;
    bool kept_ = false;
};

// A file written beside its place under a name of its own and renamed into it, so that readers
// see the old file or the new one, never a part; removed unless it was renamed.
class PendingFile {
public:
    // mkostemp replaces the six X in place, so temporary_ holds the real name afterwards: for the
    // target feed.txt something like feed.txt.a1B2c3. The file lies in the target's own folder
    // because rename() works only within one file system.
    explicit PendingFile(std::string target)
        : target_(std::move(target))
        , temporary_(target_ + ".XXXXXX")
    {
        fd_.reset(::mkostemp(temporary_.data(), O_CLOEXEC));
        if (!fd_) {
            temporary_.clear();
            failWithErrno("cannot create a file beside " + target_);
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile()
    {
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
    }

    void write(std::string_view bytes)
    {
        // mkostemp creates the file with mode 0600, which would shut out a web server that runs as
        // another user. The mode is set before the rename, so the target is not seen with the
        // narrow one.
        if (::fchmod(fd_.get(), 0644) != 0)
            failWithErrno("cannot set the permissions of " + temporary_);
        writeAll(fd_.get(), bytes, temporary_);
        // Synced before commit() renames it, so that a crash does not leave the target's name on a
        // file whose data never reached the disk.
        if (::fsync(fd_.get()) != 0 || !fd_.close())
            failWithErrno("cannot write " + temporary_);
    }
    // Comes after write(), which has closed the file by then. If the rename fails, temporary_ is
    // still set and the destructor removes the file.
    void commit()
    {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            failWithErrno("cannot replace " + target_);
        // An empty name tells the destructor that nothing is left to remove.
        temporary_.clear();
    }

private:
    std::string target_;
    std::string temporary_;
    UniqueFd fd_;
};

// --name value options and plain arguments.
struct Arguments {
    // Holds the values of each option in the order given, because verify-feed accepts --key
    // several times. A name is entered only together with a value, so the vector behind it is not
    // empty and front() in single() is valid.
    std::map<std::string, std::vector<std::string>, std::less<>> options;
    std::vector<std::string> plain;

    // Gives nothing for an absent option and refuses a repeated one instead of choosing between
    // its values.
    std::optional<std::string> single(const std::string& name) const
    {
        const auto found = options.find(name);
        if (found == options.end())
            return std::nullopt;
        if (found->second.size() > 1)
            throw UsageError(name + " is given more than once");
        return found->second.front();
    }
    // Only absence is refused here. An option given with an empty value counts as present; for the
    // product and the url requireText refuses that later.
    std::string required(const std::string& command, const std::string& name) const
    {
        auto value = single(name);
        if (!value)
            throw UsageError(command + " needs " + name);
        return *value;
    }
};

// Starts at argv[2], behind the command's name in argv[1]. An option takes the next word as its
// value whatever it looks like: in "--notes --key" the value is "--key". The form "--name=value"
// is not split, so it is refused as an unknown option. With an empty known list, as keygen passes,
// no option is accepted.
Arguments parseArguments(int argc, char** argv, std::initializer_list<std::string_view> known)
{
    Arguments arguments;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--")) {
            arguments.plain.emplace_back(argument);
            continue;
        }
        if (std::find(known.begin(), known.end(), argument) == known.end())
            throw UsageError(std::string(argv[1]) + " has no option " + std::string(argument));
        if (i + 1 == argc)
            throw UsageError(std::string(argument) + " needs a value");
        // The increment moves past the value, so that the loop does not read it again as an
        // argument of its own.
        arguments.options[std::string(argument)].emplace_back(argv[++i]);
    }
    return arguments;
}

void requireVersion(const std::string& version, const char* what)
{
    if (!feed::isDottedVersion(version))
        throw UsageError(std::string(what) + " \"" + version + "\" is not dotted digits such as 2.4.1");
}

// A refusal here is a wrong command line and ends with 2, whereas notes that are not UTF-8 are a
// file's content and end with 1.
void requireText(const std::string& text, const char* what)
{
    if (text.empty())
        throw UsageError(std::string(what) + " is empty");
    if (!feed::isValidUtf8(text))
        throw UsageError(std::string(what) + " is not UTF-8");
    if (feed::holdsControlCharacter(text))
        throw UsageError(std::string(what) + " holds a control character");
}

// The longest a feed may live. Its expiry is what keeps a server, or anyone between it and the
// program, from answering with an old feed for ever (a freeze): a feed that never expires would
// undo that, so a maker signs again, at least once a year.
constexpr std::chrono::days kLongestLifetime{366};

// "30d" or "12h": a whole number of days or hours, more than none and at most kLongestLifetime.
std::chrono::seconds parseDuration(const std::string& text)
{
    // One message for every malformed text; a duration that is well formed but too long gets its
    // own below.
    const auto bad = [&] {
        return UsageError("the duration \"" + text + "\" is not a number of days or hours such as 30d or 12h");
    };
    // Two to seven characters leave at most six digits, so count stays below 1000000 and neither
    // the loop nor the change to seconds can overflow. A first digit from 1 to 9 rules out signs,
    // zero and leading zeros: "0d" and "07d" are refused.
    if (text.size() < 2 || text.size() > 7 || text.front() < '1' || text.front() > '9')
        throw bad();
    std::int64_t count = 0;
    // Stops before the last character, which is the unit: "30d" makes count 3, then 30.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw bad();
        count = count * 10 + (text[i] - '0');
    }
    std::chrono::seconds lifetime{};
    // chrono converts to seconds: 30d becomes 2592000 and 12h becomes 43200.
    if (text.back() == 'd')
        lifetime = std::chrono::days(count);
    else if (text.back() == 'h')
        lifetime = std::chrono::hours(count);
    else
        throw bad();
    // Compared as lengths of time, whatever the unit was: 366d and 8784h pass, 367d and 8785h do
    // not.
    if (lifetime > kLongestLifetime)
        throw UsageError("the duration \"" + text + "\" is longer than a feed may live, "
                         + std::to_string(kLongestLifetime.count()) + " days ("
                         + std::to_string(kLongestLifetime.count() * 24)
                         + "h): a feed that never expires would let an old answer stand for ever; sign it again "
                           "before it expires instead");
    return lifetime;
}

int refusePassphrase(char*, int, int, void*)
{
    return -1; // an encrypted key is refused rather than asked for on the terminal
}

PkeyPtr readPrivateKey(const std::string& path)
{
    const std::string pem = readSmallFile(path, 64 * 1024, "the private key");
    // The BIO reads pem's memory without copying it, so pem has to outlive it. The cast to int
    // cannot lose anything, since readSmallFile stops at 65536 bytes.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        throw std::bad_alloc();
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    // One message below covers encrypted, damaged and foreign files alike. OpenSSL's own errors
    // are dropped because, left in the queue, they would turn up in a later failWithOpenSsl.
    ERR_clear_error();
    if (!key)
        throw std::runtime_error(path + " holds no unencrypted PEM private key");
    // The PEM reader loads other key types too, such as RSA; the fixed sizes in publicKeyOf and
    // sign hold for Ed25519 only.
    if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
        const char* type = EVP_PKEY_get0_type_name(key.get());
        throw std::runtime_error(path + " holds a key of type " + (type != nullptr ? type : "unknown")
                                 + ", not an Ed25519 key as keygen makes");
    }
    return key;
}

feed::Ed25519PublicKey publicKeyOf(EVP_PKEY* key)
{
    feed::Ed25519PublicKey raw{};
    // Goes in as the room in raw and comes back as the number of bytes written, so a different
    // value means that raw is not the whole key.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size())
        failWithOpenSsl("cannot take the public key");
    return raw;
}

// Ed25519 is signed in one call over the whole message; OpenSSL offers no step-by-step update for
// it. The scheme is deterministic, so the same key and bytes give the same signature again.
feed::Ed25519Signature sign(EVP_PKEY* key, std::string_view bytes)
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        throw std::bad_alloc();
    feed::Ed25519Signature signature{};
    std::size_t length = signature.size();
    // Ed25519 hashes the message itself, so no digest is named.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size())
               != 1
        || length != signature.size())
        failWithOpenSsl("cannot sign the feed");
    return signature;
}

// A view and not a copy: the text has to outlive the span, which is why the callers pass named
// strings.
std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The key pair and its PEM text are made in memory before a file is created, so a failure inside
// OpenSSL up to there touches nothing on the disk.
int keygen(int argc, char** argv)
{
    const Arguments arguments = parseArguments(argc, argv, {});
    if (arguments.plain.size() != 2)
        throw UsageError("keygen needs PRIVATE_KEY_FILE and PUBLIC_KEY_FILE");
    const std::string& privatePath = arguments.plain[0];
    const std::string& publicPath = arguments.plain[1];
    // Both are looked at first, so that an existing public key does not leave a new private one.
    for (const std::string& path : {privatePath, publicPath}) {
        struct stat status { };
        // lstat looks at a link itself, so even a link that leads nowhere counts as existing.
        // Other errors, such as a missing folder, are left for NewFile to report.
        if (::lstat(path.c_str(), &status) == 0)
            throw std::runtime_error(path + " exists already; keygen overwrites no file");
    }
    // Compares the names as text. Two spellings of one place, such as k and ./k, get past it and
    // are stopped by O_EXCL when the second NewFile is made; the first one is then removed again.
    if (privatePath == publicPath)
        throw UsageError("keygen needs two different files");

    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
    // OpenSSL fills in a raw pointer, which goes to the owning PkeyPtr as soon as the calls have
    // succeeded.
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &made) != 1)
        failWithOpenSsl("cannot make an Ed25519 key");
    const PkeyPtr key(made);

    const BioPtr pem(BIO_new(BIO_s_mem()));
    // Neither cipher nor passphrase is given, so the key is stored unencrypted, the only form
    // readPrivateKey takes. The file's mode 0600 is what limits who can read it.
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        failWithOpenSsl("cannot write the private key");
    char* pemData = nullptr;
    // pemData points into the BIO's own buffer: it is not freed here and stays valid while pem
    // lives, which covers the write below.
    const long pemSize = BIO_get_mem_data(pem.get(), &pemData);
    const feed::Ed25519PublicKey raw = publicKeyOf(key.get());

    // Both files are created before either is filled, so a public path that cannot be created
    // stops the command before the private key reaches the disk.
    NewFile privateFile(privatePath, 0600);
    NewFile publicFile(publicPath, 0644);
    privateFile.write(std::string_view(pemData, static_cast<std::size_t>(pemSize)));
    publicFile.write(feed::encodeBase64(raw) + "\n");
    // Kept only after both writes have succeeded, so that a failure in the second file removes the
    // first as well.
    privateFile.keep();
    publicFile.keep();
    std::printf("Wrote the private key %s (keep it secret) and the public key %s; key id %s\n", privatePath.c_str(),
                publicPath.c_str(), feed::feedKeyId(raw).c_str());
    return 0;
}

// Works in four stages: the options; the key, installer and notes; building, signing and reading
// back in memory; and last the two files. A refusal in the first three leaves an earlier feed at
// the same place untouched.
int signFeed(int argc, char** argv)
{
    const Arguments arguments = parseArguments(argc, argv,
                                               {"--key", "--product", "--version", "--url", "--installer", "--notes",
                                                "--expires-in", "--minimum-version", "--out"});
    if (!arguments.plain.empty())
        throw UsageError("sign-feed takes no argument " + arguments.plain.front());
    const std::string command = "sign-feed";
    const std::string keyPath = arguments.required(command, "--key");
    feed::UpdateFeed update;
    update.product = arguments.required(command, "--product");
    update.version = arguments.required(command, "--version");
    update.url = arguments.required(command, "--url");
    const std::string installerPath = arguments.required(command, "--installer");
    const std::string notesPath = arguments.required(command, "--notes");
    const std::chrono::seconds lifetime = parseDuration(arguments.required(command, "--expires-in"));
    update.minimumVersion = arguments.single("--minimum-version");
    const std::string out = arguments.required(command, "--out");
    // These checks run before a file is opened, so a wrong command line ends with 2 even when the
    // files are missing as well.
    requireText(update.product, "the product");
    requireText(update.url, "the url");
    requireVersion(update.version, "the version");
    if (update.minimumVersion)
        requireVersion(*update.minimumVersion, "the minimum version");

    // Read before the installer is digested, so that a wrong key file is told without first going
    // through a large installer.
    const PkeyPtr key = readPrivateKey(keyPath);
    const UniqueFd installer(::open(installerPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!installer)
        failWithErrno("cannot open the installer " + installerPath);
    // Passed as a descriptor instead of being loaded by readSmallFile, which holds a whole file in
    // memory. Size and digest both come from this one open file.
    const feed::InstallerDigest digest = feed::digestInstaller(installer.get());
    update.size = digest.size;
    update.sha256 = digest.sha256;
    // The limit of a whole feed serves as a first bound for the notes; the finished feed is
    // measured again below, since the other fields add to it.
    update.notes = readSmallFile(notesPath, feed::kMaxFeedSize, "the notes");
    if (!feed::isValidUtf8(update.notes))
        throw std::runtime_error("the notes " + notesPath + " are not UTF-8");

    // Cut to whole seconds, the unit of lifetime, so that expires lies exactly the duration later:
    // published at noon with 12h, the feed ends at midnight.
    update.published = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    update.expires = update.published + lifetime;
    const std::string bytes = feed::serializeFeed(update);
    if (bytes.size() > feed::kMaxFeedSize)
        throw std::runtime_error("the feed would have " + std::to_string(bytes.size()) + " bytes, more than a reader takes ("
                                 + std::to_string(feed::kMaxFeedSize) + "): shorten the notes");

    const feed::Ed25519PublicKey raw = publicKeyOf(key.get());
    const std::string signature = feed::formatFeedSignature(feed::feedKeyId(raw), sign(key.get(), bytes));
    // Read back as a program will, so that nothing is published that no program would accept.
    update.signedBy = feed::verifyFeedSignature(asBytes(bytes), asBytes(signature), {feed::pinnedKey(raw)});
    feed::UpdateFeed readBack = feed::parseFeed(asBytes(bytes));
    // parseFeed is given the feed's bytes alone and cannot know who signed them, so the signer is
    // copied over before the two are compared.
    readBack.signedBy = update.signedBy;
    if (readBack != update)
        throw std::runtime_error("the written feed does not read back as the same feed");

    // Both are complete before either is put in place. In the moment between the two renames a
    // reader may see the new feed with the old signature, which fails its check (BadSignature):
    // its next check finds both.
    PendingFile feedFile(out);
    PendingFile signatureFile(out + std::string(feed::kFeedSignatureSuffix));
    feedFile.write(bytes);
    signatureFile.write(signature);
    feedFile.commit();
    signatureFile.commit();
    std::printf("Wrote %s and %s%s: %s %s, expires %s, signed with key %s\n", out.c_str(), out.c_str(),
                std::string(feed::kFeedSignatureSuffix).c_str(), update.product.c_str(), update.version.c_str(),
                feed::formatFeedTime(update.expires).c_str(), update.signedBy.c_str());
    return 0;
}

// Prints the fields only after signature, content and times have all passed, so nothing of a
// refused feed reaches standard output.
int verifyFeed(int argc, char** argv)
{
    const Arguments arguments = parseArguments(argc, argv, {"--key"});
    if (arguments.plain.size() != 1)
        throw UsageError("verify-feed needs one FEED_FILE");
    const auto keyFiles = arguments.options.find("--key");
    if (keyFiles == arguments.options.end())
        throw UsageError("verify-feed needs --key");
    std::vector<feed::PinnedKey> keys;
    // Each --key adds one key to the list. A key file that cannot be read or parsed ends the
    // command, even if another one would have fitted.
    for (const std::string& path : keyFiles->second) {
        try {
            keys.push_back(feed::parsePinnedKey(readSmallFile(path, 1024, "the public key")));
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
    }
    const std::string& feedPath = arguments.plain.front();
    const std::string bytes = readSmallFile(feedPath, feed::kMaxFeedSize, "the feed");
    const std::string signaturePath = feedPath + std::string(feed::kFeedSignatureSuffix);
    std::string signature;
    // Only a signature file that does not exist leaves the text empty, and the verdict is then up
    // to verifyFeedSignature. With another error, such as a folder that may not be entered,
    // readSmallFile tells the reason.
    if (::access(signaturePath.c_str(), F_OK) == 0 || errno != ENOENT)
        signature = readSmallFile(signaturePath, feed::kMaxFeedSignatureSize, "the signature");

    feed::UpdateFeed update;
    try {
        // The signature is checked over the raw bytes first, so bytes that fail it do not reach
        // the parser. The times come last, because they mean something only once the signature
        // holds.
        const std::string keyId = feed::verifyFeedSignature(asBytes(bytes), asBytes(signature), keys);
        update = feed::parseFeed(asBytes(bytes));
        update.signedBy = keyId;
        feed::checkFeedTimes(update, std::chrono::system_clock::now(), feed::kDefaultFeedSkew);
    } catch (const feed::FeedError& refusal) {
        throw std::runtime_error("refused (" + std::string(feed::feedErrorKindName(refusal.kind())) + "): " + refusal.what());
    }
    std::printf("product:        %s\n", update.product.c_str());
    std::printf("version:        %s\n", update.version.c_str());
    if (update.minimumVersion)
        std::printf("minimumVersion: %s\n", update.minimumVersion->c_str());
    std::printf("published:      %s\n", feed::formatFeedTime(update.published).c_str());
    std::printf("expires:        %s\n", feed::formatFeedTime(update.expires).c_str());
    std::printf("url:            %s\n", update.url.c_str());
    std::printf("size:           %llu\n", static_cast<unsigned long long>(update.size));
    std::printf("sha256:         %s\n", feed::toHex(update.sha256).c_str());
    std::printf("signed by key:  %s\n", update.signedBy.c_str());
    std::printf("notes:\n");
    std::size_t start = 0;
    while (start < update.notes.size()) {
        // find gives npos when the last line has no line break, and min turns that into the end of
        // the text. For "a\nb", start 0 gives end 1 and prints a, then start 2 gives end 3 and
        // prints b. A line break at the very end adds no empty line.
        const std::size_t end = std::min(update.notes.find('\n', start), update.notes.size());
        std::printf("  %s\n", update.notes.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::printf("OK\n");
    return 0;
}

} // namespace

// The names have to agree with those in runFeedCommand: one accepted only here would end there as
// a wrong command line.
bool isFeedCommand(std::string_view argument)
{
    return argument == "keygen" || argument == "sign-feed" || argument == "verify-feed";
}

int runFeedCommand(int argc, char** argv)
{
    // UsageError is itself a std::exception, so its handler has to stand before the general one,
    // or wrong command lines would end with 1.
    try {
        const std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "keygen")
            return keygen(argc, argv);
        if (command == "sign-feed")
            return signFeed(argc, argv);
        if (command == "verify-feed")
            return verifyFeed(argc, argv);
        throw UsageError("no command " + std::string(command));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "mixtrel-checkscript: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mixtrel-checkscript: %s\n", error.what());
        return 1;
    }
}

} // namespace mixtrel::app
