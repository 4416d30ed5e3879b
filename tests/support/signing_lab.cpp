/*
 * Makes signing fixtures by running the openssl, osslsigncode and php command line tools in one
 * lab directory. The constructor sets up a CA database and a root; further certificates are issued
 * by name, each after its issuer, and a signing call turns a file into name.exe using a leaf, its
 * chain and, if asked for, a time stamp. The first time stamp starts a local php server that runs
 * until the lab is destroyed. Steps hand their results on as files named after the recipe, while
 * keyOf_ and made_ remember which key belongs to a name and which certificates exist.
 */
#include "tests/support/signing_lab.h"

#include "platform/unique_handle.h"
#include "tests/support/loopback_port.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. ensureTsa copies the variables into the server's
// environment.
extern char** environ;

namespace testsupport {
namespace {

// openssl ca: one database for every CA of the lab, names kept as the requests spell them
// (-preserveDN), and one extension section ext_PROFILE per profile of CertificateRecipe.
constexpr const char* kCaConfig = R"([ca]
default_ca = lab
[lab]
dir = ./ca
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_crl_days = 3650
policy = anything
unique_subject = no
email_in_dn = no
[anything]
commonName = optional
organizationName = optional
[req]
distinguished_name = dn
[req_bmp]
distinguished_name = dn
string_mask = MASK:0x800
[dn]
[ext_root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ext_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ext_ca-serverauth]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ext_ca-codesigning]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ext_ca-timestamping]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ext_codesigning]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[ext_codesigning-ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[ext_codesigning-lifetime]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,1.3.6.1.4.1.311.10.3.13
authorityKeyIdentifier = keyid
[ext_serverauth]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[ext_noeku]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
[ext_nodigsig]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyEncipherment
extendedKeyUsage = codeSigning
[ext_tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
authorityKeyIdentifier = keyid
[ext_tsa-named]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectAltName = DNS:tsa.mixtrel.test
authorityKeyIdentifier = keyid
)";

// The TSA's profiles: which certificate signs, which issuers go with it, which hash it signs
// with, whether its tokens name it. PHP's parse_ini_file reads this too, so no comments inside.
std::string tsaSection(const std::string& name, const std::string& signer, const std::string& key,
                       const std::string& issuers, const std::string& digest, const fs::path& dir,
                       bool essChain = false, bool named = true)
{
    // Every section names the same tsaserial file, so the profiles draw their token serials from
    // one sequence. signer_digest is the hash used in the token's own signature, while digests
    // lists the hashes a request may carry.
    return "[tsa_" + name + "]\ndir = " + dir.string()
           + "\nserial = $dir/tsaserial\ncrypto_device = builtin\n"
             "signer_cert = $dir/"
           + signer + "\nsigner_key = $dir/" + key + "\ncerts = $dir/" + issuers + "\nsigner_digest = " + digest
           + "\ndefault_policy = 1.3.6.1.4.1.99999.1\n"
             "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\ntsa_name = "
           + std::string(named ? "yes" : "no") + "\ness_cert_id_chain = " + std::string(essChain ? "yes" : "no")
           + "\ness_cert_id_alg = sha256\n\n";
}

// Gives the YYYYMMDDHHMMSSZ form that openssl ca takes for its dates; time 0 becomes
// 19700101000000Z.
std::string utcStamp(std::time_t when)
{
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return text;
}

// Tells whether something accepts connections on the loopback port. No data is sent, and the
// socket is closed on return, so ensureTsa can call this repeatedly while the server starts.
bool answers(int port)
{
    const mixtrel::platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Makes one shell word of the text. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

// From a day ago until 3650 days ahead, so a certificate is already valid when it is made.
Validity validNow()
{
    const std::time_t now = std::time(nullptr);
    return {utcStamp(now - 86400), utcStamp(now + 3650L * 86400)};
}

// A window that lies wholly in the past: a certificate with it is expired today but valid at a
// moment within 2020.
Validity validIn2020()
{
    return {"20200101000000Z", "20210101000000Z"};
}

// Throws if the file cannot be opened; an empty file gives empty bytes.
Bytes readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held before.
void writeAll(const fs::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// The order matters: openssl ca needs its database, serial file and configuration in place before
// the root can be issued. An empty index.txt stands for a CA that has issued nothing yet, and the
// serial is hexadecimal, so the root gets 0x1000.
SigningLab::SigningLab()
    : dir_("signing-lab")
{
    fs::create_directory(path("ca"));
    std::ofstream(path("ca/index.txt")).flush();
    std::ofstream(path("ca/serial")) << "1000\n";
    std::ofstream(path("ca/crlnumber")) << "01\n";
    std::ofstream(path("ca.cnf")) << kCaConfig;
    // Valid long before the lab's time stamps, so chains can be judged at their moment too.
    certificate({.name = "root",
                 .subject = "/CN=Mixtrel Test Root CA",
                 .issuer = "",
                 .profile = "root",
                 .validity = {"20190101000000Z", "20490101000000Z"},
                 .key = "p256"});
}

// Stops the server if one was started and waits for it, so no zombie is left and the process is
// gone before dir_ is destroyed.
SigningLab::~SigningLab()
{
    if (tsaPid_ > 0) {
        ::kill(tsaPid_, SIGTERM);
        ::waitpid(tsaPid_, nullptr, 0);
    }
}

// Runs shell text inside the lab directory, which is why the commands can use bare file names. The
// parentheses make the redirection cover a whole pipeline instead of its last command only.
// Callers quote their own arguments. log.txt is overwritten by each run, so on failure it holds
// just the output of the command that failed, and that goes into the exception.
void SigningLab::run(const std::string& command) const
{
    const std::string line = "cd " + quoted(dir_.path().string()) + " && (" + command + ") >log.txt 2>&1";
    const int status = std::system(line.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const Bytes log = readAll(path("log.txt"));
        throw std::runtime_error("fixture command failed: " + command + "\n" + std::string(log.begin(), log.end()));
    }
}

void SigningLab::ensureSignerKey()
{
    // The file itself is the flag: the first recipe with key kind signer creates it and later ones
    // share it.
    if (fs::exists(path("signer.key")))
        return;
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signer.key");
}

// Issues a certificate in three steps: choose or make the key, write a request, have openssl ca
// sign it. A name is issued once; a later recipe with the same name is ignored, even if its other
// fields differ. The issuer must have been made before, otherwise the lookup of its key throws
// std::out_of_range.
void SigningLab::certificate(const CertificateRecipe& recipe)
{
    if (made_.count(recipe.name))
        return;
    std::string key = recipe.name + ".key";
    if (recipe.key == "signer") {
        ensureSignerKey();
        key = "signer.key";
    } else if (recipe.key.starts_with("same:")) {
        // "same:tsa" looks up tsa and yields tsa.key. The map holds the real key file, so this
        // also works when the named certificate itself borrowed its key.
        key = keyOf_.at(recipe.key.substr(5));
    } else if (recipe.key == "p256") {
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key);
    } else if (recipe.key == "rsa1024" || recipe.key == "rsa2048") {
        // The size is what follows "rsa": rsa1024 gives 1024.
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + recipe.key.substr(3) + " -out " + key);
    } else {
        throw std::invalid_argument("unknown key kind " + recipe.key);
    }
    keyOf_[recipe.name] = key;

    run("openssl req -new -config ca.cnf -section " + std::string(recipe.bmpStrings ? "req_bmp" : "req")
        + " -utf8 -key " + key + " -subj " + quoted(recipe.subject) + " -out " + recipe.name + ".csr");
    const std::string dates = " -startdate " + recipe.validity.notBefore + " -enddate " + recipe.validity.notAfter;
    const std::string common = "openssl ca -batch -notext -preserveDN -config ca.cnf -md " + recipe.digest + " -in "
                               + recipe.name + ".csr -out " + recipe.name + ".crt -extensions ext_" + recipe.profile
                               + dates;
    // A root has no issuer certificate to pass, so it signs its own request with its own key.
    if (recipe.issuer.empty())
        run(common + " -selfsign -keyfile " + key);
    else
        run(common + " -cert " + recipe.issuer + ".crt -keyfile " + keyOf_.at(recipe.issuer));
    // Recorded only after every command has succeeded, so a failed attempt does not count as made.
    made_.insert(recipe.name);
}

// Marks the certificate in the database and writes no CRL; the entry shows in the CRLs that
// trustStore generates afterwards. The root serves as CA here whoever issued the certificate,
// because the lab's CAs share one database.
void SigningLab::revoke(const std::string& name)
{
    run("openssl ca -config ca.cnf -cert root.crt -keyfile " + keyOf_.at("root") + " -revoke " + name
        + ".crt -crl_reason keyCompromise");
}

// Writes name.pem with the root certificate followed by a fresh CRL from each listed issuer. For
// name "s" and issuer "root" the CRL goes to s-root.crl and s.pem joins root.crt and s-root.crl.
// With no issuers the file holds the root alone. Intermediates contribute their CRL but not their
// certificate, so the root stays the only anchor.
fs::path SigningLab::trustStore(const std::string& name, const std::vector<std::string>& crlIssuers,
                               const Validity& crlDates)
{
    std::string command = "cat root.crt";
    for (const std::string& issuer : crlIssuers) {
        run("openssl ca -gencrl -config ca.cnf -cert " + issuer + ".crt -keyfile " + keyOf_.at(issuer)
            + " -crl_lastupdate " + crlDates.notBefore + " -crl_nextupdate " + crlDates.notAfter + " -out " + name + "-"
            + issuer + ".crl");
        command += " " + name + "-" + issuer + ".crl";
    }
    run(command + " > " + name + ".pem");
    return path(name + ".pem");
}

// The file name is fixed, so a second call with other dates replaces the store the first one
// returned.
fs::path SigningLab::trustedRootsWithCrl(const Validity& crlDates)
{
    return trustStore("root-with-crl", {"root"}, crlDates);
}

// Makes the authorities' certificates, writes one configuration section per time stamp profile,
// then starts the server and waits until it answers. tsaPid_ is set only once the server has
// answered, so it doubles as the flag that all this is done.
void SigningLab::ensureTsa()
{
    if (tsaPid_ > 0)
        return;
    const Validity tsaYears{"20190601000000Z", "20390101000000Z"};
    certificate({.name = "tsa",
                 .subject = "/CN=Mixtrel Test TSA/O=Mixtrel Test",
                 .issuer = "root",
                 .profile = "tsa",
                 .validity = tsaYears,
                 .key = "p256"});
    // Same subject and key as tsa, but issued for code signing and without the timeStamping usage.
    // A signature made with the key fits both certificates, so the usage is what sets them apart.
    certificate({.name = "tsa-noeku",
                 .subject = "/CN=Mixtrel Test TSA/O=Mixtrel Test",
                 .issuer = "root",
                 .profile = "codesigning",
                 .validity = tsaYears,
                 .key = "same:tsa"});
    // An RSA authority (the leaves' shared key) that also names itself in subjectAltName.
    certificate({.name = "tsa-rsa",
                 .subject = "/CN=Mixtrel Test RSA TSA/O=Mixtrel Test",
                 .issuer = "root",
                 .profile = "tsa-named",
                 .validity = tsaYears,
                 .key = "signer"});
    // A second hierarchy whose tokens chain up properly, but to a root that trustStore never
    // includes.
    certificate({.name = "rogue-root",
                 .subject = "/CN=Rogue Root CA",
                 .issuer = "",
                 .profile = "root",
                 .validity = {"20190101000000Z", "20490101000000Z"},
                 .key = "p256"});
    certificate({.name = "rogue-tsa",
                 .subject = "/CN=Rogue TSA",
                 .issuer = "rogue-root",
                 .profile = "tsa",
                 .validity = tsaYears,
                 .key = "p256"});
    // Authorities issued by intermediates that list extended key usages.
    for (const char* usage : {"serverauth", "codesigning", "timestamping"}) {
        // For "serverauth" this makes tsaca-serverauth under the root and then tsa-via-serverauth
        // under that. The intermediate comes first because its key signs the second one.
        const std::string ca = std::string("tsaca-") + usage;
        certificate({.name = ca,
                     .subject = std::string("/CN=Mixtrel Test TSA Intermediate (") + usage + ")",
                     .issuer = "root",
                     .profile = std::string("ca-") + usage,
                     .validity = tsaYears,
                     .key = "p256"});
        certificate({.name = std::string("tsa-via-") + usage,
                     .subject = "/CN=Mixtrel Test TSA/O=Mixtrel Test",
                     .issuer = ca,
                     .profile = "tsa",
                     .validity = tsaYears,
                     .key = "same:tsa"});
    }
    // Used as the certs file of the dupess section, so there the signer's certificate is also
    // listed among its issuers.
    run("cat tsa.crt root.crt > tsa-and-root.pem");
    {
        const fs::path& d = dir_.path();
        // Also fits tsa-noeku and the tsa-via certificates, which were issued with "same:tsa".
        const std::string& key = keyOf_.at("tsa");
        // The enclosing block closes this stream, and so flushes the configuration, before the
        // server is started.
        std::ofstream config(path("tsa.cnf"));
        config << tsaSection("good", "tsa.crt", key, "root.crt", "sha256", d)
               << tsaSection("rogue", "rogue-tsa.crt", keyOf_.at("rogue-tsa"), "rogue-root.crt", "sha256", d)
               << tsaSection("sha1", "tsa.crt", key, "root.crt", "sha1", d)
               << tsaSection("noeku", "tsa-noeku.crt", key, "root.crt", "sha256", d)
               << tsaSection("viaserverauth", "tsa-via-serverauth.crt", key, "tsaca-serverauth.crt", "sha256", d)
               << tsaSection("viacodesigning", "tsa-via-codesigning.crt", key, "tsaca-codesigning.crt", "sha256", d)
               << tsaSection("viatimestamping", "tsa-via-timestamping.crt", key, "tsaca-timestamping.crt", "sha256", d)
               << tsaSection("chainess", "tsa.crt", key, "root.crt", "sha256", d, true)
               << tsaSection("dupess", "tsa.crt", key, "tsa-and-root.pem", "sha256", d, true)
               << tsaSection("rsa", "tsa-rsa.crt", keyOf_.at("tsa-rsa"), "root.crt", "sha256", d)
               << tsaSection("unnamed", "tsa.crt", key, "root.crt", "sha256", d, false, false);
        std::ofstream(path("tsaserial")) << "01\n";
    }

    const std::string router = std::string(MIXTREL_TEST_SUPPORT_DIR) + "/tsa_router.php";
    const std::string dirEnv = "TSA_DIR=" + dir_.path().string();
    const std::string timeEnv = std::string("TSA_TIME=") + kStampTime;
    // A port that was free when asked for can be taken before php binds it, so up to ten ports are
    // tried.
    for (int attempt = 0; attempt < 10 && tsaPid_ <= 0; ++attempt) {
        const int port = closedLoopbackPort();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        // The lab's values stand ahead of the inherited ones, so a lookup that stops at the first
        // match, as getenv does in glibc, finds them even if the caller's environment sets the
        // same names.
        std::vector<std::string> environment{dirEnv, timeEnv, "TZ=UTC"};
        for (char** variable = environ; *variable != nullptr; ++variable)
            environment.emplace_back(*variable);
        // Points into the strings of environment, so it is filled only when that vector has
        // stopped growing; a reallocation would leave the pointers dangling.
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        // posix_spawnp takes non-const char pointers, hence these modifiable copies.
        std::string php = "php", flag = "-S", routerArg = router, addressArg = address;
        char* argv[] = {php.data(), flag.data(), addressArg.data(), routerArg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path("tsa.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Must follow the open above, so that standard error joins the log and not the test's own
        // output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "php", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start php for the loopback TSA");
        // Polls for about two seconds, 200 times 10 ms, and ends early if the server answers or
        // exits.
        for (int wait = 0; wait < 200; ++wait) {
            if (answers(port)) {
                tsaPid_ = pid;
                tsaPort_ = port;
                break;
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid) // could not take the port: try another
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // waitpid gives 0 only for a child that is still running. One that exited was already
        // reaped in the loop, so its process id is not signalled here.
        if (tsaPid_ <= 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (tsaPid_ <= 0)
        throw std::runtime_error("the loopback TSA did not start");
}

// Starts the server on first use. Profile "good" with at = 1600000000 gives the path
// /good?at=1600000000; without at there is no query.
std::string SigningLab::tsaUrl(const std::string& timestamp, std::optional<std::int64_t> at)
{
    ensureTsa();
    std::string url = "http://127.0.0.1:" + std::to_string(tsaPort_) + "/" + timestamp;
    if (at)
        url += "?at=" + std::to_string(*at);
    return url;
}

// Stores the bytes as name.unsigned.exe and lets nest do the signing; the result is name.exe.
fs::path SigningLab::sign(const std::string& name, const Bytes& pe, const SigningRecipe& recipe)
{
    const std::string input = name + ".unsigned.exe";
    writeAll(path(input), pe);
    return nest(name, path(input), recipe);
}

fs::path SigningLab::nest(const std::string& name, const fs::path& signedFile, const SigningRecipe& recipe)
{
    std::string certificates = recipe.leaf + ".crt";
    for (const std::string& extra : recipe.chain)
        certificates += " " + extra + ".crt";
    const std::string chainFile = name + ".chain.pem";
    run("cat " + certificates + " > " + chainFile);

    std::string command = "osslsigncode sign -certs " + chainFile + " -key " + keyOf_.at(recipe.leaf) + " -h "
                          + recipe.hash + " -n 'Mixtrel test installer'";
    if (!recipe.timestamp.empty()) {
        // osslsigncode asks for an old Authenticode time stamp with -t and for an RFC 3161 one
        // with -ts. The "legacy/" prefix stays in the URL, so the server sees it too.
        const bool legacy = recipe.timestamp.starts_with("legacy/");
        command += std::string(legacy ? " -t " : " -ts ") + quoted(tsaUrl(recipe.timestamp, recipe.stampAt));
    }
    if (!recipe.timestamp.empty()) // signed when it was stamped
        command += " -time " + std::to_string(recipe.stampAt.value_or(kStampEpoch));
    // Options are added unquoted, so a single string may hold a flag together with its argument.
    for (const std::string& option : recipe.options)
        command += " " + option;
    const fs::path out = path(name + ".exe");
    fs::remove(out); // osslsigncode refuses to overwrite
    run(command + " -in " + quoted(signedFile.string()) + " -out " + quoted(out.string()));
    return out;
}

// Returns the bytes of a signed PE32+ installer whose certificate names the publisher. An
// untrusted one chains to stranger-root, made on the first such call and reused later. The counter
// gives each call its own leaf and file, as certificate would ignore a name it already knows: the
// first call uses installer-leaf-1 and installer-1.exe. A slash in publisher would begin a new
// subject field.
Bytes SigningLab::installer(const std::string& publisher, bool trusted, FileVersion version)
{
    const std::string issuer = trusted ? "root" : "stranger-root";
    if (!trusted)
        certificate({.name = "stranger-root",
                     .subject = "/CN=Stranger Root CA",
                     .issuer = "",
                     .profile = "root",
                     .validity = validNow(),
                     .key = "p256"});
    const std::string leaf = "installer-leaf-" + std::to_string(++serial_);
    certificate({.name = leaf, .subject = "/CN=" + publisher + "/O=" + publisher, .issuer = issuer});
    const std::string name = "installer-" + std::to_string(serial_);
    return readAll(sign(name, makePe({.pe32Plus = true, .withSection = true, .version = version}), {.leaf = leaf}));
}

// The SHA-256, in hexadecimal, of the certificate's public key in DER form. It depends on the key
// alone, so tsa and tsa-noeku have the same pin.
std::string SigningLab::keyPin(const std::string& certificate) const
{
    run("openssl x509 -in " + certificate
        + ".crt -pubkey -noout | openssl pkey -pubin -outform DER"
          " | openssl dgst -sha256 -r | cut -d' ' -f1 > pin.txt");
    const Bytes pin = readAll(path("pin.txt"));
    return std::string(pin.begin(), std::find(pin.begin(), pin.end(), '\n'));
}

// Returns the exit code instead of throwing as run does, so a test can expect a refusal; -1 means
// the shell did not exit normally. The output is appended to verify.log, which keeps earlier
// checks.
int SigningLab::osslsigncodeVerify(const fs::path& file) const
{
    const std::string line = "cd " + quoted(dir_.path().string())
                             + " && osslsigncode verify -CAfile root.crt -TSA-CAfile root.crt -in "
                             + quoted(file.string()) + " >>verify.log 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
