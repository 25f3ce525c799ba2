#include "platform/report/pdfexport.h"

#include "platform/core/error.h"
#include "platform/report/paint.h"

#include <QDateTime>
#include <QFile>
#include <QPdfWriter>
#include <QRegularExpression>
#include <algorithm>

namespace rtl::report {

namespace {

// A PDF text string: UTF-16BE with its byte order mark, in hex.
QByteArray pdfText(const QString &text)
{
    QByteArray out = "<FEFF";
    for (const QChar c : text)
        out += QByteArray::number(c.unicode() | 0x10000, 16).mid(1).toUpper();
    return out + '>';
}

QByteArray xrefEntry(qint64 offset)
{
    return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
}

QByteArray viewerPreferences(const PdfExport &exp)
{
    auto flag = [](bool b) { return QByteArray(b ? "true" : "false"); };
    return "/ViewerPreferences << /HideToolbar " + flag(exp.hideToolbar) + " /HideMenubar " + flag(exp.hideMenubar)
        + " /HideWindowUI " + flag(exp.hideWindowUI) + " /FitWindow " + flag(exp.fitWindow) + " /CenterWindow "
        + flag(exp.centerWindow) + " /PrintScaling " + (exp.printScaling ? "/AppDefault" : "/None") + " >>\n";
}

// The document information as object `number`, created now.
QByteArray infoObject(int number, const PdfExport &exp)
{
    const QByteArray date = "(D:" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + ")";
    return QByteArray::number(number) + " 0 obj\n<<\n/Title " + pdfText(exp.info.title) + "\n/Subject "
        + pdfText(exp.info.subject) + "\n/Author " + pdfText(exp.info.author) + "\n/Creator "
        + pdfText(exp.info.creator) + "\n/Producer " + pdfText(exp.info.creator) + "\n/CreationDate " + date
        + "\n>>\nendobj\n";
}

// Appends an update that replaces the document information and adds the
// viewer preferences to the catalog; the original objects stay untouched.
// Only the file's start (where the writer puts the catalog) and its end
// (the trailer) are read, unless the catalog is further in.
void amend(const QString &fileName, const PdfExport &exp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite))
        throw EInOutError(QStringLiteral("No se pudo completar el archivo %1: %2").arg(fileName, file.errorString()));
    constexpr qint64 Window = 64 * 1024;
    const qint64 total = file.size();
    const qint64 tailAt = std::max<qint64>(0, total - Window);
    QByteArray tail;
    if (file.seek(tailAt))
        tail = file.read(total - tailAt);
    QByteArray pdf; // from the file's start
    if (file.seek(0))
        pdf = file.read(std::min(total, Window));
    const auto fail = [&] {
        throw EInOutError(QStringLiteral("El archivo %1 no tiene la estructura PDF esperada").arg(fileName));
    };
    const qsizetype trailerAt = tail.lastIndexOf("trailer");
    if (trailerAt < 0)
        fail();
    const QByteArray trailer = tail.mid(trailerAt);
    const auto size = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(QString::fromLatin1(trailer));
    const auto root = QRegularExpression(QStringLiteral("/Root\\s+(\\d+)\\s+0\\s+R")).match(QString::fromLatin1(trailer));
    const auto start = QRegularExpression(QStringLiteral("startxref\\s+(\\d+)")).match(QString::fromLatin1(trailer));
    if (!size.hasMatch() || !root.hasMatch() || !start.hasMatch())
        fail();
    const int rootObj = root.captured(1).toInt();
    const int infoObj = size.captured(1).toInt();

    const QByteArray rootHead = QByteArray::number(rootObj) + " 0 obj";
    qsizetype catalogAt = pdf.indexOf("\n" + rootHead);
    if ((catalogAt < 0 || pdf.indexOf("endobj", catalogAt) < 0) && pdf.size() < total && file.seek(0)) {
        pdf = file.readAll();
        catalogAt = pdf.indexOf("\n" + rootHead);
    }
    if (catalogAt < 0)
        fail();
    catalogAt += 1 + rootHead.size();
    const qsizetype catalogEnd = pdf.indexOf("endobj", catalogAt);
    const qsizetype dictEnd = catalogEnd < 0 ? -1 : pdf.lastIndexOf(">>", catalogEnd);
    if (dictEnd < catalogAt)
        fail();
    const QByteArray catalog = pdf.mid(catalogAt, dictEnd - catalogAt).trimmed() + "\n" + viewerPreferences(exp) + ">>";

    QByteArray update = "\n";
    const qint64 catalogOffset = total + update.size();
    update += rootHead + "\n" + catalog + "\nendobj\n";
    const qint64 infoOffset = total + update.size();
    update += infoObject(infoObj, exp);
    const qint64 xrefOffset = total + update.size();
    update += "xref\n" + QByteArray::number(rootObj) + " 1\n" + xrefEntry(catalogOffset) +
              QByteArray::number(infoObj) + " 1\n" + xrefEntry(infoOffset);
    update += "trailer\n<<\n/Size " + QByteArray::number(infoObj + 1) + "\n/Root " + QByteArray::number(rootObj) +
              " 0 R\n/Info " + QByteArray::number(infoObj) + " 0 R\n/Prev " + start.captured(1).toLatin1() +
              "\n>>\nstartxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
    if (!file.seek(total) || file.write(update) != update.size() || !file.flush())
        throw EInOutError(QStringLiteral("No se pudo completar el archivo %1: %2").arg(fileName, file.errorString()));
}

} // namespace

QString PdfExport::caption() const
{
    return QStringLiteral("PDF");
}

QString PdfExport::fileFilter() const
{
    return QStringLiteral("Archivos PDF (*.pdf)");
}

QString PdfExport::defaultSuffix() const
{
    return QStringLiteral("pdf");
}

void PdfExport::exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress) const
{
    OwnerOnlyFile out(fileName);
    {
        QPdfWriter writer(out.path());
        writer.setTitle(info.title);
        writer.setCreator(info.creator);
        setUpPagedDevice(writer, report.setup);
        paintPages(report, writer, 1, 0, progress);
    }
    amend(out.path(), *this);
    out.commit();
}

} // namespace rtl::report
