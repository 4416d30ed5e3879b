<?php
// The signing lab's time-stamping authority on loopback: a router script for
// `php -S 127.0.0.1:PORT`.
//
// Environment (set by the signing lab when it starts the server):
//   TSA_DIR   folder holding tsa.cnf and the TSA keys and certificates
//   TSA_TIME  the time the TSA pretends it is, e.g. "2020-06-15 12:00:00" (UTC), applied with faketime
//
// Requests:
//   GET  /whoami                 answers TSA_DIR (lets the starter check it reached its own server)
//   POST /rfc3161/<profile>      RFC 3161: body = DER TimeStampReq (Content-Type application/timestamp-query);
//                                answer = DER TimeStampResp from `openssl ts -reply -section tsa_<profile>`,
//                                Content-Type application/timestamp-reply
//   POST /legacy/<profile>       legacy Authenticode: body = base64 of a DER TimeStampRequest
//                                (1.3.6.1.4.1.311.3.2.1); answer = base64 of a DER PKCS#7 SignedData from
//                                `openssl cms -sign` with the signer of section tsa_<profile>,
//                                Content-Type application/octet-stream
//   ?at=UNIXTIME                 overrides TSA_TIME for one request
// Profiles (sections of tsa.cnf): good (TSA chained to the test root), rogue (TSA chained to an
// untrusted root), sha1 (good TSA, SHA-1 signer digest), noeku (legacy only: signer is a code-signing
// certificate without the timeStamping usage), plus the pseudo-profile badimprint: the good TSA, but
// it time-stamps altered data (RFC 3161: the request's message imprint with every byte inverted;
// legacy: the signature bytes with every byte inverted).

function fail(int $code, string $why): never
{
    http_response_code($code);
    header('Content-Type: text/plain');
    echo $why, "\n";
    error_log("tsa-router: $why");
    exit;
}

// One DER TLV at $pos: [tag, offset of contents, length of contents]. Definite lengths only.
function der_tlv(string $der, int $pos): array
{
    if ($pos + 2 > strlen($der)) fail(400, 'truncated DER');
    $tag = ord($der[$pos]);
    $len = ord($der[$pos + 1]);
    $off = $pos + 2;
    if ($len & 0x80) {
        $n = $len & 0x7F;
        if ($n == 0 || $n > 4 || $off + $n > strlen($der)) fail(400, 'bad DER length');
        $len = 0;
        for ($i = 0; $i < $n; $i++) $len = ($len << 8) | ord($der[$off + $i]);
        $off += $n;
    }
    if ($off + $len > strlen($der)) fail(400, 'DER runs past its end');
    return [$tag, $off, $len];
}

function invert(string $s): string
{
    return $s ^ str_repeat("\xFF", strlen($s));
}

// Runs argv (openssl ...) under faketime so that the TSA's clock says $time.
function run(array $argv, string $time): void
{
    $proc = proc_open(array_merge(['faketime', $time], $argv),
                      [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes,
                      null, ['TZ' => 'UTC', 'PATH' => getenv('PATH') ?: '/usr/bin:/bin']);
    if (!is_resource($proc)) fail(500, 'cannot start openssl');
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    if (proc_close($proc) != 0) fail(500, 'openssl failed: ' . $out);
}

$dir = getenv('TSA_DIR');
$time = getenv('TSA_TIME');
if (!$dir || !$time) fail(500, 'TSA_DIR and TSA_TIME must be set');
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($_SERVER['REQUEST_METHOD'] === 'GET' && $path === '/whoami') {
    header('Content-Type: text/plain');
    echo $dir, "\n";
    exit;
}
if ($_SERVER['REQUEST_METHOD'] !== 'POST') fail(405, 'POST only');
if (!preg_match('#^/(rfc3161|legacy)/([a-z0-9]+)/?$#', $path, $m)) fail(404, 'unknown path');
[, $protocol, $profile] = $m;
if (isset($_GET['at'])) {
    if (!ctype_digit($_GET['at'])) fail(400, 'at must be a unix time');
    $time = '@' . $_GET['at'];
}
$badImprint = $profile === 'badimprint';
$section = 'tsa_' . ($badImprint ? 'good' : $profile);
$ini = parse_ini_file("$dir/tsa.cnf", true, INI_SCANNER_RAW);
if (!isset($ini[$section])) fail(404, "no profile $profile");
$conf = array_map(fn($v) => str_replace('$dir', $ini[$section]['dir'], $v), $ini[$section]);

$body = file_get_contents('php://input');
$tmp = tempnam(sys_get_temp_dir(), 'tsa');
$in = "$tmp.in";
$out = "$tmp.out";
register_shutdown_function(function () use ($tmp, $in, $out) { @unlink($tmp); @unlink($in); @unlink($out); });

if ($protocol === 'rfc3161') {
    if ($badImprint) {
        // TimeStampReq ::= SEQUENCE { version INTEGER,
        //                             messageImprint SEQUENCE { hashAlgorithm AlgorithmIdentifier,
        //                                                       hashedMessage OCTET STRING }, ... }
        [, $reqOff] = der_tlv($body, 0);
        [, $verOff, $verLen] = der_tlv($body, $reqOff);
        [, $miOff] = der_tlv($body, $verOff + $verLen);
        [, $algOff, $algLen] = der_tlv($body, $miOff);
        [$tag, $hashOff, $hashLen] = der_tlv($body, $algOff + $algLen);
        if ($tag != 0x04 || $hashLen == 0) fail(400, 'no message imprint');
        $body = substr_replace($body, invert(substr($body, $hashOff, $hashLen)), $hashOff, $hashLen);
    }
    file_put_contents($in, $body);
    run(['openssl', 'ts', '-reply', '-config', "$dir/tsa.cnf", '-section', $section,
         '-queryfile', $in, '-out', $out], $time);
    $reply = file_get_contents($out);
    header('Content-Type: application/timestamp-reply');
    header('Content-Length: ' . strlen($reply));
    echo $reply;
    exit;
}

// Legacy Authenticode. The body is base64 (osslsigncode: 64-character lines) of
//   TimeStampRequest ::= SEQUENCE {
//       countersignatureType OBJECT IDENTIFIER,      -- 1.3.6.1.4.1.311.3.2.1
//       attributes Attributes OPTIONAL,              -- never sent
//       content ContentInfo }                        -- { data, [0] EXPLICIT OCTET STRING <signature> }
// where <signature> is the encryptedDigest of the signature's SignerInfo.
$der = base64_decode(preg_replace('/\s+/', '', $body), true);
if ($der === false || $der === '') fail(400, 'body is not base64');
[$tag, $reqOff] = der_tlv($der, 0);
if ($tag != 0x30) fail(400, 'request is not a SEQUENCE');
[$tag, $oidOff, $oidLen] = der_tlv($der, $reqOff);
if ($tag != 0x06 || substr($der, $oidOff, $oidLen) !== "\x2B\x06\x01\x04\x01\x82\x37\x03\x02\x01")
    fail(400, 'not a 1.3.6.1.4.1.311.3.2.1 TimeStampRequest');
[$tag, $ciOff, $ciLen] = der_tlv($der, $oidOff + $oidLen);
if ($tag == 0x31) [$tag, $ciOff, $ciLen] = der_tlv($der, $ciOff + $ciLen);   // skip attributes
if ($tag != 0x30) fail(400, 'no ContentInfo');
[$tag, $ctOff, $ctLen] = der_tlv($der, $ciOff);
if ($tag != 0x06 || substr($der, $ctOff, $ctLen) !== "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01")
    fail(400, 'content type is not pkcs7-data');
[$tag, $expOff] = der_tlv($der, $ctOff + $ctLen);
if ($tag != 0xA0) fail(400, 'no [0] content');
[$tag, $sigOff, $sigLen] = der_tlv($der, $expOff);
if ($tag != 0x04) fail(400, 'content is not an OCTET STRING');
$signature = substr($der, $sigOff, $sigLen);
file_put_contents($in, $badImprint ? invert($signature) : $signature);

// The answer: SignedData { content = data <signature bytes>, certificates = TSA + its issuers,
// signerInfo with signed attributes contentType (data), signingTime (the TSA's clock) and
// messageDigest (digest of the signature bytes) }. osslsigncode copies the certificates into the
// signature's own certificate set and the SignerInfo in as unsigned attribute 1.2.840.113549.1.9.6.
run(['openssl', 'cms', '-sign', '-binary', '-nodetach', '-nosmimecap', '-md', $conf['signer_digest'],
     '-signer', $conf['signer_cert'], '-inkey', $conf['signer_key'], '-certfile', $conf['certs'],
     '-in', $in, '-outform', 'DER', '-out', $out], $time);
$reply = base64_encode(file_get_contents($out));
header('Content-Type: application/octet-stream');
header('Content-Length: ' . strlen($reply));
echo $reply;
