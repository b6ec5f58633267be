// Writes the seed corpus of every harness: small valid inputs made with the
// program's own encoders, so each harness starts from what it really reads.
// Run by fuzz/make-corpus; its output is committed under fuzz/corpus/.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskImage.h"
#include "FuzzSupport.h"
#include "transfer/PngFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>

namespace
{

// Set once in main from the command line, before the first seed is written. Each harness gets its
// own folder below it.
QString g_root;

// The SHA-1 of the content is the file name, so equal seeds for one harness share one file and a
// repeated run overwrites instead of adding. A file that cannot be opened, or a short write, ends
// the whole run with status 1, so the caller notices an incomplete corpus.
void write(const char *harness, const QByteArray &content)
{
    const QString dir = g_root + QLatin1Char('/') + QLatin1String(harness);
    QDir().mkpath(dir);
    // Named by content, as libFuzzer names what it adds.
    const QString name
        = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Encodes in memory through Qt's image writers. A quality of -1 leaves the choice to the writer. A
// format that cannot be written ends the run, so no empty image seed gets into the corpus.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        std::fprintf(stderr, "cannot encode %s\n", format);
        std::exit(1);
    }
    return bytes;
}

// The colours depend only on the position, with no random part, so the picture is the same on
// every run. The remainder wraps each channel into a byte: at x = 7, y = 5 red is 259 % 256 = 3,
// green 295 % 256 = 39 and blue 132.
QImage gradient(QImage::Format format, int w, int h)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 59) % 256, ((x + y) * 11) % 256));
    return image;
}

// The value goes in unescaped, so callers must pass text that is already valid inside XML.
QByteArray element(const char *g, const char *e, const char *value)
{
    return QByteArray("<resultElement g=\"") + g + "\" e=\"" + e + "\">" + value + "</resultElement>";
}

// Only the study and series vary. All items carry the same patient values, so several items in one
// reply describe one patient. The value "12 " keeps its trailing blank, so the seeds also hold a
// number with padding.
QByteArray resultItem(const char *study, const char *series)
{
    return "<resultItem>" + element("0x0010", "0x0020", "P1") + element("0x0010", "0x0010", "DOE^JOHN")
        + element("0x0010", "0x0030", "19700101") + element("0x0020", "0x000d", study)
        + element("0x0020", "0x000e", series) + element("0x0008", "0x0020", "202001011200")
        + element("0x0008", "0x0060", "CT") + element("0x0020", "0x1209", "12 ") + "</resultItem>";
}

// The id is fixed, because a fresh one would change the content, and with it the file name, on
// every run.
QByteArray reply(const QByteArray &content)
{
    return "<OrbiskXMP Version=\"1.0\" id=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\">" + content
        + "</OrbiskXMP>";
}

// The first reply has three items for one patient: two series in study 1.2.3 and one in 1.2.4, so
// grouping by study has something to join and something to separate. The others cover an empty
// result, a target without a display name, a failure, and a move that succeeds or is refused with
// a reason.
QList<QByteArray> replies()
{
    return {
        reply("<queryResults>" + resultItem("1.2.3", "1.2.3.1") + resultItem("1.2.3", "1.2.3.2")
            + resultItem("1.2.4", "1.2.4.1") + "</queryResults>"),
        reply("<queryResults></queryResults>"),
        reply("<getDICOMTargetsResponse><DICOMTarget><AETitle>PACS1</AETitle><DisplayName>Main "
              "PACS</DisplayName></DICOMTarget><DICOMTarget><AETitle>X</AETitle></DICOMTarget>"
              "</getDICOMTargetsResponse>"),
        reply("<FAILURE>The DICOM station did not accept the study.</FAILURE>"),
        reply("<dicomCMoveResponse><moveItem success=\"Y\"></moveItem></dicomCMoveResponse>"),
        reply("<dicomCMoveResponse><moveItem success=\"N\"><error>Destination AE refused</error></moveItem>"
              "</dicomCMoveResponse>"),
    };
}

// Base64 has no '<', so the file's content can never form the closing tag at which the stanza
// framer cuts.
QByteArray imageMessage(const QByteArray &file)
{
    return "<message from=\"ws1@tavro.test/agent\"><OrbiskXMP Version=\"1.0\" id=\"m\"><FileMoveResponse "
           "id=\"move-1\"><SeriesID>1.2.3.1</SeriesID><Index>3</Index><WindowWidth>400</WindowWidth>"
           "<WindowCenter>40</WindowCenter><RescaleSlope>1</RescaleSlope><RescaleIntercept>-1024"
           "</RescaleIntercept><WindowLeveled>N</WindowLeveled><ImageData>"
        + Cryptography::base64StringFromData(file).toLatin1()
        + "</ImageData></FileMoveResponse></OrbiskXMP></message>";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    Fuzz::useTemporaryDataFolder();

    for (const char *text : { "", "YWJj", "YWI=", "YQ==", "Y W\tJ\nj", "AAECAwQFBgcICQ==" })
        write("base64", text);
    // 300 bytes are exactly 100 groups of three, so this text has 400 characters and no padding.
    write("base64", Cryptography::base64StringFromData(QByteArray(300, '\xa5')).toLatin1());

    for (const QString pin : { QString("1234"), QString(), QString("0123456789abcdef") }) {
        const QByteArray pinBytes = pin.toUtf8();
        // The length byte comes first, as the harness expects. It takes that byte modulo 18, which
        // leaves the lengths 4, 0 and 16 unchanged.
        const QByteArray prefix = char(pinBytes.size()) + pinBytes;
        // The results are dereferenced unchecked, which holds because no PIN here exceeds 16
        // bytes; a longer one gives no value. The 17 plain bytes pad to 32 cipher bytes.
        write("passphrase", prefix + *AES256::encryptWithPassphrase(QByteArray("saved store bytes"), pin));
        write("passphrase",
            prefix + Cryptography::encryptWithPassphrase(QString("account value"), pin)->toLatin1());
    }

    // These cover what a write and a second parse must preserve: UTF-8 text, escaped ampersands, a
    // default and a prefixed namespace, a line feed in an attribute and a CDATA section.
    const QList<QByteArray> xml = {
        "<message xmlns=\"jabber:client\" from=\"ws1@tavro.test/agent\" to=\"u@tavro.test/iphone\" id=\"1\">"
        "<body>caf\xc3\xa9 &amp; tea</body><OrbiskXMP Version=\"1.0\" id=\"X\"></OrbiskXMP></message>",
        "<a xmlns=\"urn:x?p=1&amp;q=2\"><p:b xmlns:p=\"urn:y\" p:k=\"v&#10;\"><![CDATA[<raw>]]></p:b></a>",
        "<iq type=\"result\" id=\"r\"><query xmlns=\"jabber:iq:roster\"><item jid=\"ws1@tavro.test\" "
        "name=\"CT 1\" subscription=\"both\"></item></query></iq>",
    };
    for (const auto &x : xml)
        write("xml", x);
    // Elements at and past the attribute limit, and stream headers nested in a stanza.
    for (int count : { XmlElement::kMaxAttributes, XmlElement::kMaxAttributes + 1 }) {
        // The attributes are numbered a0, a1 and so on, since a repeated name would make the
        // element malformed for a reason other than its count.
        QByteArray tag = "<message";
        for (int i = 0; i < count; ++i)
            tag += " a" + QByteArray::number(i) + "=\"v\"";
        write("xml", tag + "><body>x</body></message>");
    }
    write("xml",
        "<message xmlns:stream=\"http://etherx.jabber.org/streams\">"
            + QByteArray("<stream:stream>").repeated(20) + QByteArray("</stream:stream>").repeated(20)
            + "</message>");
    for (const auto &r : replies()) {
        write("xml", r);
        write("replies", r);
        write("envelope", "\x01" + r);
        // The explicit length keeps the zero byte, which would otherwise end the C string.
        write("envelope", QByteArray("\x02\x00\x05", 3) + r);
        write("envelope", QByteArray("\x02\x02\x17", 3) + r);
    }
    write("envelope", "\x00<message from=\"ws1@tavro.test/agent\">" + replies().front() + "</message>");

    // The last name is split into two literals because the "e" after \x9f would be read as another
    // hex digit.
    for (const char *jid :
        { "ws1@tavro.test/agent", "Alice@Example.ORG/iPhone", "tavro.test", "pubsub.tavro.test", "a@[::1]/r",
            "Stra\xc3\x9f"
            "e@example.org/x/y" })
        write("jid", jid);

    write("registration",
        "<response state=\"success\"><message>Your account was created.</message><username>u1</username>"
        "<password>p%ss w+rd&amp;;</password><xmppServer>127.0.0.1</xmppServer><xmppBot>bot@tavro.test"
        "</xmppBot></response>");
    // Without account values, four of the five XPath reads find nothing. The final line feed
    // exercises the trimming before the parse.
    write("registration",
        "<response state=\"error\"><message>This user name is already taken.</message></response>\n");

    // Rows of 17 grey bytes are not a multiple of four, so they differ in length from QImage's
    // padded rows.
    const QByteArray png8 = encoded(gradient(QImage::Format_Grayscale8, 17, 9), "PNG");
    const QByteArray png16 = encoded(gradient(QImage::Format_Grayscale16, 8, 8), "PNG");
    const QByteArray pngRgb = encoded(gradient(QImage::Format_RGB32, 9, 7), "PNG");
    const QByteArray pngAlpha = encoded(gradient(QImage::Format_ARGB32, 5, 5), "PNG");
    // Painted in RGB and converted afterwards, because setPixelColor does not work on an indexed
    // image.
    const QByteArray pngIndexed
        = encoded(gradient(QImage::Format_RGB32, 6, 6).convertToFormat(QImage::Format_Indexed8), "PNG");
    const QByteArray jpegGray = encoded(gradient(QImage::Format_Grayscale8, 16, 16), "JPEG", 90);
    const QByteArray jpegRgb = encoded(gradient(QImage::Format_RGB32, 24, 8), "JPEG", 75);
    for (const auto &file : { png8, png16, pngRgb, pngAlpha, pngIndexed, jpegGray, jpegRgb })
        write("image_decoder", file);
    // What libpng refuses and a faster inflate once took: an empty palette, a
    // window smaller than the references reach, a reserved distance code.
    QByteArray rows;
    // Each row is a zero filter byte and 599 equal grey bytes, so 12 rows make 7200 bytes.
    for (int y = 0; y < 12; ++y)
        rows += '\0' + QByteArray(599, char(y * 7));
    // Two rows of seven bytes: a filter byte, 0 and then 2, followed by two RGB pixels.
    const QByteArray colourRows("\0\x01\x02\x03\x04\x05\x06\x02\x07\x08\x09\x0a\x0b\x0c", 14);
    write("image_decoder",
        PngFixture::assemble(
            2, 2, 2, 8, PngFixture::zlibWithWindow(colourRows, 7), PngFixture::chunk("PLTE", {})));
    write("image_decoder", PngFixture::assemble(599, 12, 0, 8, PngFixture::zlibWithWindow(rows, 0)));
    write("image_decoder", PngFixture::assemble(599, 12, 0, 8, PngFixture::zlibWithWindow(rows, 4)));
    // 25600 is 100 rows of one filter byte and 255 pixels.
    write("image_decoder",
        PngFixture::assemble(255, 100, 0, 8, PngFixture::zlibWithReservedDistanceCode(25600)));

    for (const auto &file : { png8, png16, jpegRgb }) {
        // The odd first byte selects the message reader. The zero byte below selects the archive
        // and is built by count, since a literal "\0" would convert to an empty array.
        write("image_record", "\x01" + imageMessage(file));
        auto image = OrbiskImage::orbiskImageWithXMPPMessage(*XmlElement::parse(imageMessage(file)));
        write("image_record", QByteArray(1, '\0') + KeyedArchiver::archivedDataWithRootObject(image));
    }

    auto series = std::make_shared<Series>();
    series->setUid(QString("1.2.3.1"));
    auto study = std::make_shared<Study>();
    study->setUid(QString("1.2.3"));
    // The same series stands twice in the study, and the same patient twice in the list below, so
    // the archives also cover an object that is referenced more than once.
    study->setSeries({ series, series });
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QString("P1"));
    patient->setStudies({ study });
    auto connection = std::make_shared<Connection>();
    connection->setJabberID(QString("ws1@tavro.test"));
    write("archive", KeyedArchiver::archivedDataWithRootObject(patient));
    write("archive", KeyedArchiver::archivedDataWithRootList<Patient>({ patient, patient }));
    write("archive", KeyedArchiver::archivedDataWithRootObject(study));
    write("archive", KeyedArchiver::archivedDataWithRootObject(series));
    write("archive", KeyedArchiver::archivedDataWithRootObject(connection));
    // Chunked strings, as other CBOR writers make them.
    write("archive", QByteArray::fromHex("a26624636c61737366536572696573637569647f62312e63322e33ff"));

    const QByteArray stanzas = imageMessage(png8) + imageMessage(png16);
    // The first byte sets the limit to 16 + 255 * 8 = 2056 bytes. Two messages follow each other
    // directly, so the framer has to find the border between them.
    write("stanza_framer", QByteArray("\xff\x07", 2) + stanzas);
    // With a limit of 16 + 16 * 8 = 144, the first message is complete at 20 bytes and the
    // unfinished 17 bytes stay buffered.
    write("stanza_framer", QByteArray("\x10\x01", 2) + "<message>a</message><message>bb</mess");
    // The lowest limit, 16 bytes, against 200 bytes that hold no terminator.
    write("stanza_framer", QByteArray("\x00\x02", 2) + QByteArray(200, 'x'));
    // 300 messages of 20 bytes are 6000 in total, well above the limit of 2056, though no single
    // message comes near it.
    write("stanza_framer",
        QByteArray("\xff\xff", 2) + QByteArray("<message>a</message>").repeated(300) + "<mess");
    return 0;
}
