/*
 * Tests signed-manifest verification end to end. Fixtures supply a manifest XML and two public
 * keys, and small helpers derive tampered copies by editing element text, the base64 signed
 * content or the raw signature bytes. Each verify row pairs such a copy with a trusted key list,
 * the product and version the updater expects, and the one ManifestRefusal it must produce.
 * Separate tables check the strict line format ReleaseContent::read accepts, where every accepted
 * text must round-trip through toText, and which PEM inputs SigningKey::fromPem accepts.
 * initTestCase checks the fixture facts the rows rely on before any of them runs.
 */
#include "manifest.h"
#include "releasecontent.h"
#include "signedmanifest.h"
#include "signingkey.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

namespace {

// LOOMI_TESTS_SOURCE_DIR is a string-literal macro joined to the folder at compile time. The
// trailing slash lets fixture() append a bare file name.
const QString fixtures = QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/fixtures/signing/");
const QString product = QStringLiteral("KestravaLoomi");
const QString version = QStringLiteral("2.1.0");

// Returns the whole file, or an empty array if it cannot be opened, so a missing fixture shows up
// later as an invalid key or unreadable XML.
QByteArray fixture(const QString &name)
{
    QFile file(fixtures + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SigningKey testKey()
{
    return SigningKey::fromPem(fixture(QStringLiteral("test-signing-key.pub.pem")));
}

SigningKey otherKey()
{
    return SigningKey::fromPem(fixture(QStringLiteral("other-test-signing-key.pub.pem")));
}

QByteArray signedManifest()
{
    return fixture(QStringLiteral("signed-manifest.xml"));
}

// The text between <tag...> and </tag> of the fixture.
QByteArray elementText(const QByteArray &xml, const QByteArray &tag)
{
    // Finds the first "<tag" and then the first '>' after it, which skips any attributes. The text
    // ends at the first closing tag, so this assumes the element occurs once.
    const int open = xml.indexOf('>', xml.indexOf("<" + tag)) + 1;
    return xml.mid(open, xml.indexOf("</" + tag + ">") - open);
}

// Uses the same bounds as elementText but replaces the text in a by-value copy, leaving the tags
// and their attributes as they were.
QByteArray withElementText(QByteArray xml, const QByteArray &tag, const QByteArray &text)
{
    const int open = xml.indexOf('>', xml.indexOf("<" + tag)) + 1;
    return xml.replace(open, xml.indexOf("</" + tag + ">") - open, text);
}

// Edits the signed content in decoded form: it decodes the base64 of <signed>, substitutes bytes
// and re-encodes. The content changes while the old signature stays in place.
QByteArray withSignedText(const QByteArray &xml, const QByteArray &from, const QByteArray &to)
{
    QByteArray text = QByteArray::fromBase64(elementText(xml, "signed"));
    return withElementText(xml, "signed", text.replace(from, to).toBase64());
}

// The raw signature decoded from the fixture. initTestCase checks it is 64 bytes, which the r and
// s halves in verify_data rely on.
QByteArray signatureBytes()
{
    return QByteArray::fromBase64(elementText(signedManifest(), "signature"));
}

// Encodes arbitrary raw bytes as base64, so only the signature bytes are wrong and never their
// encoding.
QByteArray withSignature(const QByteArray &signature)
{
    return withElementText(signedManifest(), "signature", signature.toBase64());
}

// Removes the element, tags included, from the first "<tag" through the end of the first closing
// tag.
QByteArray without(QByteArray xml, const QByteArray &tag)
{
    const int start = xml.indexOf("<" + tag);
    const QByteArray end = "</" + tag + ">";
    return xml.remove(start, xml.indexOf(end) + end.size() - start);
}

// QByteArray::replace changes every occurrence, not just the first, in this copy.
QByteArray replaced(QByteArray xml, const QByteArray &from, const QByteArray &to)
{
    return xml.replace(from, to);
}

// The order n of P-256's base point.
const QByteArray curveOrder = QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

} // namespace

// Registered so these types can be columns of QTest data tables.
Q_DECLARE_METATYPE(SigningKey)
Q_DECLARE_METATYPE(ManifestRefusal)
Q_DECLARE_METATYPE(ReleaseContent::Refusal)

// A release's signature, as the updater checks it before it trusts any
// part of the manifest: signatures made by OpenSSL, checked through the
// system's own cryptography (libcrypto here, CNG on Windows).
class tst_SignedManifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void contentIsRead();
    void contentReaderInsistsOnItsForm_data();
    void contentReaderInsistsOnItsForm();
    void keysAreReadFromPem_data();
    void keysAreReadFromPem();
};

// A broken fixture fails here rather than making rows pass or fail for the wrong reason. Both keys
// must parse and differ in id, the manifest must name the test key, and the signature must be 64
// bytes.
void tst_SignedManifest::initTestCase()
{
    QVERIFY(testKey().isValid());
    QVERIFY(otherKey().isValid());
    QVERIFY(testKey().id != otherKey().id);
    QVERIFY(signedManifest().contains("<signature key=\"" + testKey().id.toLatin1() + "\">"));
    QCOMPARE(signatureBytes().size(), 64);
}

void tst_SignedManifest::verify_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QList<SigningKey>>("trusted");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("version");
    QTest::addColumn<ManifestRefusal>("refusal");

    const QByteArray xml = signedManifest();
    const QList<SigningKey> test{testKey()};
    const QByteArray signature = signatureBytes();
    // A 64-byte signature is two 32-byte integers, r then s. Rows below replace one half with
    // zero, the curve order or all 0xff bytes, all outside the range 1 to n-1 that ECDSA
    // verification accepts.
    const QByteArray r = signature.left(32);
    const QByteArray s = signature.mid(32);
    const QByteArray zero(32, '\0');
    // Any change to content or signature is expected to end in BadSignature, whatever was changed.
    const ManifestRefusal mismatch = ManifestRefusal::BadSignature;

    QTest::newRow("valid") << xml << test << product << version << ManifestRefusal::None;
    // The key is chosen by the signature's key id, so an unrelated key earlier in the trusted list
    // must not cause a refusal.
    QTest::newRow("valid, the next key trusted too")
            << xml << QList<SigningKey>{otherKey(), testKey()} << product << version << ManifestRefusal::None;

    QTest::newRow("a note changed") << withSignedText(xml, "Faster", "Slower") << test << product << version
                                    << mismatch;
    QTest::newRow("a file's size changed")
            << withSignedText(xml, " client.exe 7 ", " client.exe 8 ") << test << product << version << mismatch;
    // The added line has the real lines' shape, 64 and 40 hex characters. The row therefore tests
    // the signature, not the line format.
    QTest::newRow("a file added") << withSignedText(xml, "\nfile %5C client.exe",
                                                    "\nfile %5C evil.exe 1 " + QByteArray(64, 'a') + ' '
                                                            + QByteArray(40, 'a') + "\nfile %5C client.exe")
                                  << test << product << version << mismatch;
    // Flips the lowest bit of byte 40, which lies in s, the second 32 bytes.
    QByteArray flipped = signature;
    flipped[40] = char(flipped.at(40) ^ 0x01);
    QTest::newRow("a bit of the signature flipped") << withSignature(flipped) << test << product << version << mismatch;
    // Keeps the test key's id but pairs it with the other key's point. The lookup by id succeeds,
    // so only the signature check itself can refuse.
    QTest::newRow("signed by another key under the trusted key's name")
            << xml << QList<SigningKey>{SigningKey{testKey().id, otherKey().point}} << product << version << mismatch;

    // Removing only <signature> leaves signed content with zero signatures, counted as
    // NotOneSignature. Removing <signed> as well makes the manifest Unsigned.
    QTest::newRow("signature missing") << without(xml, "signature") << test << product << version
                                       << ManifestRefusal::NotOneSignature;
    QTest::newRow("unsigned") << without(without(xml, "signature"), "signed") << test << product << version
                              << ManifestRefusal::Unsigned;
    // Inserts a second signature element before </version>. Two signatures must be refused as
    // NotOneSignature, whatever the second one holds.
    QTest::newRow("two signatures") << replaced(xml, "</version>", "<signature key=\"x\">AA==</signature></version>")
                                    << test << product << version << ManifestRefusal::NotOneSignature;
    QTest::newRow("unknown key") << xml << QList<SigningKey>{otherKey()} << product << version
                                 << ManifestRefusal::UntrustedKey;
    // Emptying the key attribute must match no trusted key. The next row checks this also holds
    // when a default-constructed SigningKey is in the trusted list.
    QTest::newRow("no key named") << replaced(xml, testKey().id.toLatin1(), QByteArray()) << test << product << version
                                  << ManifestRefusal::UntrustedKey;
    QTest::newRow("no key named, an unreadable key built in")
            << replaced(xml, testKey().id.toLatin1(), QByteArray()) << QList<SigningKey>{SigningKey()} << product
            << version << ManifestRefusal::UntrustedKey;

    // A correctly signed manifest for a product or version other than the one passed in is
    // refused.
    QTest::newRow("another product") << xml << test << QStringLiteral("OtherProduct") << version
                                     << ManifestRefusal::OtherProduct;
    QTest::newRow("another version, an older release replayed")
            << xml << test << product << QStringLiteral("2.2.0") << ManifestRefusal::OtherVersion;

    // Signatures of the wrong length get BadSignature, not a refusal of their own.
    QTest::newRow("signature 63 bytes") << withSignature(signature.left(63)) << test << product << version << mismatch;
    QTest::newRow("signature 65 bytes") << withSignature(signature + 'x') << test << product << version << mismatch;
    QTest::newRow("r zero") << withSignature(zero + s) << test << product << version << mismatch;
    QTest::newRow("s zero") << withSignature(r + zero) << test << product << version << mismatch;
    QTest::newRow("r is n") << withSignature(curveOrder + s) << test << product << version << mismatch;
    QTest::newRow("s is n") << withSignature(r + curveOrder) << test << product << version << mismatch;
    QTest::newRow("s above n") << withSignature(r + QByteArray(32, '\xff')) << test << product << version << mismatch;
    // '*' is outside the base64 alphabet. The content row uses a space instead, so decoding must
    // be strict about whitespace too.
    QTest::newRow("signature not base64") << withElementText(xml, "signature", "not*base64") << test << product
                                          << version << ManifestRefusal::NotBase64;
    QTest::newRow("content not base64") << withElementText(xml, "signed", "bG9v b21p") << test << product << version
                                        << ManifestRefusal::NotBase64;

    // What older updaters would act on must say what the signature covers.
    QTest::newRow("XML file hash differs")
            << replaced(xml, "4fc2685c9fed83cf5c1d784b8ccf73cfd3269224", QByteArray(40, 'e')) << test << product
            << version << ManifestRefusal::ListsDiffer;
    // Each of these rows keeps the signed content and signature intact and changes only the plain
    // XML around them: file entries, prefix, notes, root version, or added regs or plugins
    // sections. Any such difference is ListsDiffer.
    QTest::newRow("XML file added") << replaced(xml, "</files>",
                                                "<file name=\"evil.exe\" path=\"\\\" hashCode=\"\"/></files>")
                                    << test << product << version << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML file renamed") << replaced(xml, "name=\"client.exe\"", "name=\"other.exe\"") << test << product
                                      << version << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML prefix differs") << replaced(xml, "<prefix>http://127.0.0.1:8080/",
                                                    "<prefix>http://evil.example/")
                                        << test << product << version << ManifestRefusal::ListsDiffer;
    // An element missing from the plain XML counts as a difference too.
    QTest::newRow("XML prefix missing") << without(xml, "prefix") << test << product << version
                                        << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML note differs") << replaced(xml, "<note>Faster start", "<note>Download this") << test << product
                                      << version << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML note added") << replaced(xml, "</files>", "</files><note>more</note>") << test << product
                                    << version << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML root version differs")
            << replaced(xml, "<version version=\"2.1.0\">", "<version version=\"2.0.4\">") << test << product << version
            << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML regs added") << replaced(xml, "</files>", "</files><regs><reg name=\"x\"/></regs>") << test
                                    << product << version << ManifestRefusal::ListsDiffer;
    QTest::newRow("XML plugins added") << replaced(
            xml, "</files>", "</files><plugins><p name=\"x\" path=\"\\\" hashCode=\"\"/></plugins>")
                                       << test << product << version << ManifestRefusal::ListsDiffer;
}

// Every row's XML must still parse as a Manifest, so each refusal comes from verifySignedManifest
// and not from reading the XML.
void tst_SignedManifest::verify()
{
    QFETCH(QByteArray, xml);
    QFETCH(QList<SigningKey>, trusted);
    QFETCH(QString, product);
    QFETCH(QString, version);
    QFETCH(ManifestRefusal, refusal);

    Manifest manifest;
    QVERIFY(manifest.read(xml));
    ReleaseContent content;
    QString why;
    // On failure, why is printed. Whenever there is a refusal, why must be set and fit on one
    // line.
    QVERIFY2(verifySignedManifest(manifest, trusted, product, version, &content, &why) == refusal, qPrintable(why));
    if (refusal == ManifestRefusal::None) {
        // The fixture lists three files, so a passing verification must fill content with all of
        // them.
        QCOMPARE(content.files.size(), 3);
    } else {
        QVERIFY(!why.isEmpty());
        QVERIFY(!why.contains(QLatin1Char('\n')));
    }
}

// Checks each field a successful verification writes into content. File index 1 is the fixture's
// config file.
void tst_SignedManifest::contentIsRead()
{
    Manifest manifest;
    QVERIFY(manifest.read(signedManifest()));
    ReleaseContent content;
    QString why;
    QVERIFY2(verifySignedManifest(manifest, {testKey()}, product, version, &content, &why) == ManifestRefusal::None,
             qPrintable(why));
    QCOMPARE(content.product, product);
    QCOMPARE(content.version, version);
    QCOMPARE(content.prefix, QStringLiteral("http://127.0.0.1:8080/"));
    QCOMPARE(content.notes, QStringList{QStringLiteral("Faster start")});
    const ReleaseFile &config = content.files.at(1);
    QCOMPARE(config.path, QStringLiteral("\\data\\"));
    QCOMPARE(config.name, QStringLiteral("config.ini"));
    // The expected size and hashes come from the config file's exact bytes: eight bytes, two line
    // breaks included.
    QCOMPARE(config.size, qint64(8));
    QCOMPARE(config.sha256,
             QString::fromLatin1(QCryptographicHash::hash("[a]\nb=1\n", QCryptographicHash::Sha256).toHex()));
    QCOMPARE(config.sha1,
             QString::fromLatin1(QCryptographicHash::hash("[a]\nb=1\n", QCryptographicHash::Sha1).toHex()));
    // toText must reproduce the decoded signed text byte for byte, so the parsed content and the
    // signed bytes agree exactly.
    QCOMPARE(content.toText(), QByteArray::fromBase64(elementText(signedManifest(), "signed")));
}

// Rows for ReleaseContent::read alone, with no signature. The text is a fixed head of format,
// product, version and prefix lines in that order, then note lines, then file lines of folder,
// name, size, SHA-256 and SHA-1.
void tst_SignedManifest::contentReaderInsistsOnItsForm_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ReleaseContent::Refusal>("refusal");
    using Refusal = ReleaseContent::Refusal;

    const QByteArray head = "loomi-release 1\nproduct P\nversion 1.0\nprefix http%3A%2F%2Fh%2F\n";
    const QByteArray sha256(64, 'a');
    const QByteArray sha1(40, 'b');
    const QByteArray file = "file %5C a.exe 12 " + sha256 + ' ' + sha1 + '\n';

    QTest::newRow("a release") << head + "note a%20note\n" + file + file << Refusal::None;
    QTest::newRow("no notes, no files") << head << Refusal::None;
    QTest::newRow("empty fields") << QByteArray("loomi-release 1\nproduct \nversion \nprefix \n") << Refusal::None;
    // toPercentEncoding escapes each UTF-8 byte with upper-case hex, which is the form read
    // accepts.
    QTest::newRow("non-ASCII note") << head + QByteArray("note ")
                    + QString::fromUtf8("更新").toUtf8().toPercentEncoding()
                    + '\n' << Refusal::None;

    // Every line, the last included, must end in a line break. Empty text has none, so it fails on
    // this check.
    QTest::newRow("empty") << QByteArray() << Refusal::NoLastLineBreak;
    QTest::newRow("no last line break") << head.chopped(1) << Refusal::NoLastLineBreak;
    QTest::newRow("other format version") << QByteArray(head).replace("release 1", "release 3") << Refusal::OtherFormat;
    // CRLF leaves a carriage return at the end of the first line, so the format line itself no
    // longer matches.
    QTest::newRow("CRLF") << QByteArray(head).replace("\n", "\r\n") << Refusal::OtherFormat;
    QTest::newRow("fixed lines out of order")
            << QByteArray("loomi-release 1\nversion 1.0\nproduct P\nprefix x\n") << Refusal::MalformedFixedLine;
    QTest::newRow("prefix missing") << QByteArray("loomi-release 1\nproduct P\nversion 1.0\n")
                                    << Refusal::MalformedFixedLine;
    // After the head, a repeated product line is refused like any unknown word. So is a note after
    // a file or an empty line.
    QTest::newRow("product twice") << head + "product Q\n" << Refusal::MalformedLine;
    QTest::newRow("a note after a file") << head + file + "note late\n" << Refusal::MalformedLine;
    QTest::newRow("an empty line") << head + '\n' + file << Refusal::MalformedLine;
    QTest::newRow("an unknown line") << head + "exec rm\n" << Refusal::MalformedLine;
    // Escapes have one form only: upper-case hex, used only where a character needs it, complete,
    // and decoding to valid UTF-8. That way each content has one spelling that toText can
    // reproduce.
    QTest::newRow("lower-case escape") << QByteArray(head).replace("%2F", "%2f") << Refusal::MalformedFixedLine;
    QTest::newRow("needless escape") << head + "note %61\n" << Refusal::MalformedLine;
    QTest::newRow("raw character that must be escaped") << head + "note a/b\n" << Refusal::MalformedLine;
    QTest::newRow("broken escape") << head + "note a%2\n" << Refusal::MalformedLine;
    QTest::newRow("not UTF-8") << head + "note %FF%FE\n" << Refusal::MalformedLine;
    QTest::newRow("two spaces") << head + "note  a\n" << Refusal::MalformedLine;
    QTest::newRow("file with a field missing") << head + "file %5C a.exe 12 " + sha256 + '\n' << Refusal::MalformedLine;
    QTest::newRow("file size with a sign") << head + "file %5C a.exe +12 " + sha256 + ' ' + sha1 + '\n'
                                           << Refusal::MalformedLine;
    QTest::newRow("file size with a leading zero") << head + "file %5C a.exe 012 " + sha256 + ' ' + sha1 + '\n'
                                                   << Refusal::MalformedLine;
    // Sizes are plain decimal digits with no sign and no leading zero, and a value of sixteen
    // nines is refused as too large.
    QTest::newRow("file size too large") << head + "file %5C a.exe 9999999999999999 " + sha256 + ' ' + sha1 + '\n'
                                         << Refusal::MalformedLine;
    QTest::newRow("upper-case hash") << head + "file %5C a.exe 12 " + sha256.toUpper() + ' ' + sha1 + '\n'
                                     << Refusal::MalformedLine;
    QTest::newRow("short hash") << head + "file %5C a.exe 12 " + sha256.chopped(1) + ' ' + sha1 + '\n'
                                << Refusal::MalformedLine;
    QTest::newRow("NUL in a line") << head + QByteArray("note a\0b\n", 9) << Refusal::MalformedLine;
    // A decoded byte order mark stays part of the product text instead of being stripped, so the
    // text still round-trips.
    QTest::newRow("a byte order mark, kept as a character")
            << QByteArray(head).replace("product P", "product %EF%BB%BFP") << Refusal::None;
    // Control characters are refused in names and folders even when escaped, while an escaped line
    // break in a note is accepted.
    QTest::newRow("a control character in a name") << head + "file %5C a%00.exe 12 " + sha256 + ' ' + sha1 + '\n'
                                                   << Refusal::MalformedLine;
    QTest::newRow("a line break in a folder") << head + "file %5C%0A a.exe 12 " + sha256 + ' ' + sha1 + '\n'
                                              << Refusal::MalformedLine;
    QTest::newRow("a line break in a note") << head + "note two%0Alines\n" << Refusal::None;

    // Format 2 adds patch lines, each placed after a file line: a 64-character hash, a size and
    // another 64-character hash.
    const QByteArray headWithPatches = QByteArray(head).replace("release 1", "release 2");
    const auto patch = [](char source) -> QByteArray {
        return "patch " + QByteArray(64, source) + " 34 " + QByteArray(64, 'e') + '\n';
    };
    // Builds one file followed by maxPatches patches with distinct sources. Letters from g on map
    // to digits, so with 16 patches the sources are a to f, then 0 to 9, all lower-case hex.
    QByteArray sixteenPatches = file;
    for (char source = 'a'; source < 'a' + ReleaseContent::maxPatches; ++source)
        sixteenPatches += patch(source >= 'g' ? source - 'g' + '0' : source);
    QTest::newRow("files with patches") << headWithPatches + file + patch('a') + patch('c') + file << Refusal::None;
    QTest::newRow("as many patches as may be") << headWithPatches + sixteenPatches << Refusal::None;
    // The extra patch's source ends in b, unlike all the others, so the refusal is for the count
    // and not for a repeated source.
    QTest::newRow("one patch too many") << headWithPatches + sixteenPatches
                    + patch('a').replace(QByteArray(64, 'a'), QByteArray(63, 'a') + 'b')
                                        << Refusal::MalformedLine;
    QTest::newRow("patches in a text without them") << head + file + patch('a') << Refusal::MalformedLine;
    // A format-2 text with no patch line at all gets its own refusal, PatchesMissing.
    QTest::newRow("a text with patches that has none") << headWithPatches + file << Refusal::PatchesMissing;
    QTest::newRow("a patch before the first file")
            << headWithPatches + patch('a') + file + patch('c') << Refusal::MalformedLine;
    QTest::newRow("two patches from one source")
            << headWithPatches + file + patch('a') + patch('a') << Refusal::MalformedLine;
    QTest::newRow("a patch with a field missing")
            << headWithPatches + file + patch('a') + "patch " + QByteArray(64, 'c') + " 34\n"
            << Refusal::MalformedLine;
    QTest::newRow("a patch size with a sign")
            << headWithPatches + file + patch('a').replace(" 34 ", " -34 ") << Refusal::MalformedLine;
}

void tst_SignedManifest::contentReaderInsistsOnItsForm()
{
    QFETCH(QByteArray, text);
    QFETCH(ReleaseContent::Refusal, refusal);

    ReleaseContent content;
    QString why;
    QVERIFY2(content.read(text, &why) == refusal, qPrintable(why));
    // Any accepted text must come back from toText unchanged, and any refused one must explain
    // why.
    if (refusal == ReleaseContent::Refusal::None)
        QCOMPARE(content.toText(), text); // one text, one encoding
    else
        QVERIFY(!why.isEmpty());
}

// Only the public-key PEM is valid. Its point is then 64 bytes, the two 32-byte coordinates.
void tst_SignedManifest::keysAreReadFromPem_data()
{
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<bool>("valid");

    const QByteArray pem = fixture(QStringLiteral("test-signing-key.pub.pem"));
    QTest::newRow("public key") << pem << true;
    QTest::newRow("CRLF line ends") << QByteArray(pem).replace("\n", "\r\n") << true;
    QTest::newRow("private key") << fixture(QStringLiteral("test-signing-key.pem")) << false;
    QTest::newRow("a character changed in the header") << QByteArray(pem).replace("MFkwEwYH", "MFkwEwYI") << false;
    // Cuts eight characters before the end line but keeps the armour, so only the encoded body is
    // short.
    QTest::newRow("truncated") << pem.left(pem.indexOf("\n-----END") - 8) + "\n-----END PUBLIC KEY-----\n" << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_SignedManifest::keysAreReadFromPem()
{
    QFETCH(QByteArray, pem);
    QFETCH(bool, valid);

    const SigningKey key = SigningKey::fromPem(pem);
    QCOMPARE(key.isValid(), valid);
    // A refused PEM leaves point empty rather than partly filled.
    QCOMPARE(key.point.size(), valid ? 64 : 0);
}

QTEST_GUILESS_MAIN(tst_SignedManifest)
#include "tst_signedmanifest.moc"
