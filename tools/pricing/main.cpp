// kv-pricing COMMAND ...   (tab-separated output under a header line)
//   import-listino FILE.csv            replaces the local price list
//   price-node CODE [--orig]           price report of a node ("all": the map's selection)
//   price-route CODE [--orig]          price report of a route
//   lot CODE                           makes CODE the current lot and fetches its items
//   rows [--filtro N]                  the bill rows of the project
//   totals [--filtro N]                each item of the current lot over every (cable, row) pair
//   eval --elig JS --value JS [--data JSON] [--limit-ms N]   one item on one test row
//   export --format 5|8|9 [--filtro N] --out BASE   a pricing workbook: 5 bill of quantities
//                                      (--filtro 0 per cable, 1 totals, 2 per CNO), 8 BOQ, 9 CME;
//                                      prints the result code and the file, exit 0 only when written
//                                      whole (what failed, or the items without all their values
//                                      and why, on standard error)
// Works on the program's own files (the schema pass runs on opening) and refuses while the
// program holds them.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <cstdio>

#include "calccomputo.h"
#include "computoitemrun.h"
#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"
#include "numericlocale.h"
#include "pricelist.h"
#include "stagedfile.h"
#include "startup.h"

namespace {

// Exit codes, with 0 for success. kBusy means only that another process holds the data, so a
// script can try again later; kUsage also makes main print the help.
constexpr int kFailed = 1;
constexpr int kBusy = 2;
constexpr int kUsage = 3;

// Writes one row to standard output. Fields are joined as they are, so free text has to go through
// cell() first.
void line(const QStringList& fields)
{
    std::fprintf(stdout, "%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
}

// Messages go to standard error, which leaves standard output to the table alone.
void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Tabs and line breaks inside a value would break the columns.
QString cell(const QVariant& v)
{
    // A null value becomes an empty field, so the column is still there.
    QString s = v.toString();
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Needs neither the data folder nor the database: the calculator gets a null model and its row
// comes from --data, or from an empty object. It therefore also runs while the program is open. An
// error from the scripts is reported in the "errore" column, and the exit code stays 0.
int evalCommand(const QCommandLineParser& args)
{
    CalcComputo calc(nullptr);
    if (!calc.fillTrattaByTestData(args.isSet("data") ? args.value("data") : QStringLiteral("{}"))) {
        say(QStringLiteral("Dati di prova non validi"));
        return kFailed;
    }
    // Text that is not a number converts to 0, and qMax raises anything below 1 to 1: both "abc"
    // and -5 give a limit of 1 ms.
    if (args.isSet("limit-ms"))
        calc.setScriptTimeLimit(std::chrono::milliseconds(qMax(1, args.value("limit-ms").toInt())));
    double value = 0;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // The result says whether the item applies; the quantity and the error text come back through
    // the references. The timer covers this call alone, not the reading of the test data.
    const bool applies = calc.evaluateVoce(0, value, args.value("elig"), args.value("value"), error, false, false);
    const qint64 ms = timer.elapsed();
    line({"applica", "valore", "errore", "ms"});
    line({applies ? "1" : "0", QString::number(value), cell(error), QString::number(ms)});
    return 0;
}

// Takes the instance lock, opens the database, then runs the branch that matches the command. Each
// branch returns by itself, so a command that matches none reaches the kUsage at the end, after
// the lock and the opening.
int dbCommand(const QString& command, const QStringList& positional, const QCommandLineParser& args)
{
    // Declared before the model, so destroyed after it: the lock object outlasts every use of the
    // database.
    InstanceLock instance;
    switch (instance.acquire()) {
    case InstanceLock::Outcome::Acquired:
        break;
    case InstanceLock::Outcome::HeldElsewhere:
        say(QStringLiteral("Il programma è in uso (%1)").arg(QFileInfo(instance.path()).absolutePath()));
        return kBusy;
    case InstanceLock::Outcome::DiskFull:
        say(QStringLiteral("Disco pieno: il file di blocco %1 non può essere scritto").arg(instance.path()));
        return kFailed;
    case InstanceLock::Outcome::Unavailable:
        // An unwritable data folder: not a program to close.
        say(QStringLiteral("Cartella dei dati non utilizzabile: %1").arg(instance.path()));
        return kFailed;
    }
    EdiModel model(QStringLiteral("KVCOLL"));
    if (!model.openDb() || !model.createDbStructure()) {
        say(QStringLiteral("Il database di lavoro non può essere aperto"));
        return kFailed;
    }
    // Default for rows and totals only; export reads the option again with 0 as its default.
    const int filtro = args.isSet("filtro") ? args.value("filtro").toInt() : 1;

    if (command == QLatin1String("import-listino")) {
        // positional[0] is the command itself. value(1) gives an empty string when the argument is
        // missing, so a missing name and an unreadable file end in the same message.
        QFile file(positional.value(1));
        if (positional.size() < 2 || !file.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("File non leggibile: %1").arg(positional.value(1)));
            return kFailed;
        }
        int rows = 0;
        QString error;
        bool ok;
        {
            // The database lock covers just the import and is released before anything is printed.
            DbLocker locker(&model);
            ok = pricelist::importListino(*model.getDb(), file.readAll(), &rows, &error);
        }
        if (!ok) {
            say(QStringLiteral("Importazione non riuscita: %1").arg(error));
            return kFailed;
        }
        line({"file", "righe"});
        line({QFileInfo(file).fileName(), QString::number(rows)});
        return 0;
    }
    if (command == QLatin1String("price-node") || command == QLatin1String("price-route")) {
        if (positional.size() < 2)
            return kUsage;
        const bool orig = args.isSet("orig");
        const QVariantList report = command == QLatin1String("price-node")
            ? model.calcPrezzoNodo(positional.at(1), orig)
            : model.calcPrezzoTratta(positional.at(1), orig);
        // These keys are both the header and the lookup order, so the columns match. A key that a
        // row lacks gives an empty field.
        const QStringList keys{"isHeader", "capitolato", "cap_sigla", "descr", "unita", "prezzou", "misura", "prezzo"};
        line(keys);
        for (const QVariant& r : report) {
            QStringList fields;
            for (const QString& k : keys)
                fields << cell(r.toMap().value(k));
            line(fields);
        }
        return 0;
    }
    if (command == QLatin1String("lot")) {
        if (positional.size() < 2)
            return kUsage;
        // As the export page does before a bill: the lot, its version unknown, then its items.
        model.setMetadata(QStringLiteral("lotto"), positional.at(1));
        // Both values are stored before the fetch, so CODE stays the current lot even when the
        // fetch fails.
        model.setMetadata(QStringLiteral("lotto_version"), QStringLiteral("19700101000000"));
        EdiServices services(&model);
        // syncLotto runs only if fetchAPIServer succeeds.
        if (!services.fetchAPIServer() || !services.syncLotto()) {
            say(QStringLiteral("Aggiornamento del lotto %1 non riuscito").arg(positional.at(1)));
            return kFailed;
        }
        // Taken after the network calls, so the database is not locked by this function while they
        // run.
        DbLocker locker(&model);
        QSqlQuery q(*model.getDb());
        q.prepare(QStringLiteral("select count(*) from computo_voci where code_lotto=?"));
        q.addBindValue(positional.at(1));
        // The count is 0 when the query fails as well as when the lot has no items.
        const int items = q.exec() && q.next() ? q.value(0).toInt() : 0;
        line({"lotto", "voci"});
        line({positional.at(1), QString::number(items)});
        return 0;
    }
    if (command == QLatin1String("export")) {
        const int format = args.value("format").toInt();
        const QString out = args.value("out");
        // A missing or non-numeric --format converts to 0 and is refused here, before any work is
        // done.
        if (out.isEmpty() || (format != 5 && format != 8 && format != 9))
            return kUsage;
        // An absolute path makes the printed file name independent of the working directory. With
        // --out /tmp/bill and format 8, the file looked for is /tmp/bill_boq.xlsx.
        const QString basePath = QFileInfo(out).absoluteFilePath();
        // Used only by format 5. Values other than 1 and 2 take the last branch, the bill per
        // cable.
        const int exportFiltro = args.isSet("filtro") ? args.value("filtro").toInt() : 0;
        model.refreshSpatialIndex();
        // Cleared first, so that a failure read afterwards belongs to this export.
        stagedfile::clearFailure();
        QString result, suffix;
        if (format == 8) {
            result = model.exportBoq(basePath);
            suffix = QStringLiteral("_boq.xlsx");
        } else if (format == 9) {
            result = model.exportCme(basePath);
            suffix = QStringLiteral("_cme.xlsx");
        } else if (exportFiltro == 1) {
            result = model.exportDataComputoTotale(basePath, exportFiltro);
            suffix = QStringLiteral("_computo_tot.xlsx");
        } else if (exportFiltro == 2) {
            result = model.exportDataComputoCno(basePath, exportFiltro);
            suffix = QStringLiteral("_computo_cno.xlsx");
        } else {
            result = model.exportDataComputo(basePath, exportFiltro);
            suffix = QStringLiteral("_computo_tratte.xlsx");
        }
        const QString file = basePath + suffix;
        line({"esito", "file"});
        // The export calls return an empty string on success. The file column is filled only if
        // the file exists.
        line({result.isEmpty() ? QStringLiteral("OK") : result, QFileInfo::exists(file) ? file : QString()});
        // Printed whatever the result, so a run that ends in OK can still have a message here. The
        // exit code depends on result alone.
        if (!stagedfile::lastFailure().isEmpty())
            say(stagedfile::lastFailure());
        return result.isEmpty() ? 0 : kFailed;
    }
    if (command == QLatin1String("rows") || command == QLatin1String("totals")) {
        // Comes before fillTratte, so the rows are computed with the spatial index refreshed.
        model.refreshSpatialIndex();
        const QString lot = model.getMetadata(QStringLiteral("lotto"));
        // Held to the end of the branch, because the query for totals stays open while its items
        // are evaluated.
        DbLocker locker(&model);
        CalcComputo calc(&model);
        // An incomplete fill is only a warning: the rows that were obtained are still used.
        if (!calc.fillTratte(QString(), filtro))
            say(QStringLiteral("Righe del computo incomplete: vedere il registro"));
        if (command == QLatin1String("rows")) {
            line({"infrastruttura", "tratta", "nodo_a", "nodo_b", "gis", "cavi", "cno"});
            for (const ComputoRow& r : calc.rows()) {
                // The set is copied to a list so that it can be joined; the commas keep all the
                // cables in one column.
                QStringList cables(r.cableSet.begin(), r.cableSet.end());
                line({r.infraCode, r.routeCode, r.nodeACode, r.nodeBCode, r.drawn ? "1" : "0", cables.join(','),
                      QString::number(r.cnoId)});
            }
            return 0;
        }
        QSqlQuery q(*model.getDb());
        // The rows are read once, in order, so the query need not keep those already passed.
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("select code,jsElig,jsValue from computo_voci where code_lotto=? order by code"));
        q.addBindValue(lot);
        line({"voce", "coppie", "quantita", "errori"});
        if (q.exec()) {
            while (q.next()) {
                // Each item brings its own pair of scripts, for eligibility and for quantity, and
                // both are run over the rows filled above.
                const ComputoItemTotals t = computoItemTotals(calc, q.value(1).toString(), q.value(2).toString());
                // Twelve significant digits instead of the default six: 1234567.5 is printed in
                // full, not as 1.23457e+06.
                line({q.value(0).toString(), QString::number(t.eligiblePairs), QString::number(t.quantity, 'g', 12),
                      QString::number(t.errors)});
            }
        }
        return 0;
    }
    return kUsage;
}

} // namespace

// eval goes straight to the calculator; any other command goes through dbCommand. Both return an
// exit code, and the help is printed in one place for every usage error.
int main(int argc, char* argv[])
{
    setApplicationIdentity();
    QCoreApplication app(argc, argv);
    numericlocale::useCForNumbers();
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Listino, computo e voci di prezzo da riga di comando"));
    args.addHelpOption();
    args.addPositionalArgument(QStringLiteral("comando"),
                               QStringLiteral("import-listino, price-node, price-route, lot, rows, totals, eval, export"));
    args.addOptions({{QStringLiteral("orig"), QStringLiteral("Usa le copie originali")},
                     {QStringLiteral("filtro"), QStringLiteral("Tipo di computo (0 cavi, 1 totali, 2 CNO)"),
                      QStringLiteral("N")},
                     {QStringLiteral("elig"), QStringLiteral("Script di applicabilità"), QStringLiteral("JS")},
                     {QStringLiteral("value"), QStringLiteral("Script della quantità"), QStringLiteral("JS")},
                     {QStringLiteral("data"), QStringLiteral("Dati di prova (JSON)"), QStringLiteral("JSON")},
                     {QStringLiteral("limit-ms"), QStringLiteral("Limite di tempo di uno script"),
                      QStringLiteral("N")},
                     {QStringLiteral("format"), QStringLiteral("Formato della cartella di lavoro (5, 8, 9)"),
                      QStringLiteral("N")},
                     {QStringLiteral("out"), QStringLiteral("Percorso e nome base dei file"), QStringLiteral("BASE")}});
    // process() ends the program itself on --help, an unknown option or a missing option value, so
    // the lines below see only options that were parsed.
    args.process(app);
    const QStringList positional = args.positionalArguments();
    const QString command = positional.value(0);
    // Stays as it is when no command is given, which leads to the help text.
    int result = kUsage;
    if (command == QLatin1String("eval")) {
        result = evalCommand(args);
    } else if (!command.isEmpty()) {
        // The pair encloses the whole command: the EdiServices object that lot creates is a local
        // of dbCommand, so it is already destroyed when the cleanup runs.
        EdiServices::initHttpLibrary();
        result = dbCommand(command, positional, args);
        EdiServices::cleanupHttpLibrary();
    }
    // Sent to standard error, so that a script reading the table never takes the help for data.
    if (result == kUsage)
        std::fprintf(stderr, "%s\n", args.helpText().toUtf8().constData());
    return result;
}
