// A catalogue on the test PostgreSQL server named by DIR_DBF: what the user is told when it
// cannot be used, a user who may only read it, and no user, password or URI parameter shown
// anywhere (messages, transcript, state, standard error).
#include "support/harness.h"
#include "support/server_schema.h"

#include <QJsonDocument>
#include <QTest>

using namespace velario;
using velario::test::ProgramRun;
using velario::test::Sandbox;

namespace {

const QList<QStringList> kEntries{{"A", "Prima", "select 1 as uno", "a.db", "MDB"},
                                  {"B", "Seconda", "select 2", "DSN", "ODBC"}};

// Everything a run left for anyone to read.
QString everything(const ProgramRun& run) {
    QString all = QString::fromUtf8(run.standardError);
    for (const QJsonObject& e : run.events)
        all += QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
    return all;
}

} // namespace

class TestOpenCatalogue : public QObject {
    Q_OBJECT

    test::ServerSchema schema_;
    QString shown_; // the server as every message shows it

private slots:
    void initTestCase() {
        QVERIFY2(schema_.error().isEmpty(), qPrintable(schema_.error()));
        QCOMPARE(schema_.makeCatalogue(kEntries), QString());
        QCOMPARE(schema_.makeReader(), QString());
        shown_ = QString("postgresql://127.0.0.1:%1/velario_test").arg(schema_.port());
    }

    // DIR_DBF, its number, and what the opening message says after the number ("…": any text).
    void cannotOpen_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("said");
        const QString at = "postgresql://127.0.0.1:%1/velario_test", end = "…\r\r" + at;
        const QString none = "postgresql://127.0.0.1:1/velario_test";
        QTest::newRow("password in the URI")
            << "postgresql://velario:segreto@127.0.0.1:%1/velario_test" << 3031
            << "L'indirizzo del catalogo " + at +
                   " in DIR_DBF contiene una password: la password non si scrive in VELARIO.ini, "
                   "va nel file ~/.pgpass dell'utente o nella variabile d'ambiente PGPASSWORD." +
                   end;
        QTest::newRow("password as a parameter")
            << "postgresql://127.0.0.1:%1/velario_test?password=segreto&user=velario" << 3031
            << "L'indirizzo del catalogo " + at + " in DIR_DBF contiene una password" + end;
        QTest::newRow("no server there")
            << "postgresql://velario@127.0.0.1:1/velario_test?connect_timeout=5" << 3151
            << "Impossibile collegarsi al server del catalogo " + none + ": …\r\r" + none;
        QTest::newRow("no catalogue table")
            << "postgresql://velario@127.0.0.1:%1/velario_test?options=-csearch_path%%3Dnessuno"
            << 3078
            << "Il database " + at +
                   " non contiene la tabella SELEZIONI_SQL (la crea il comando  velario-newcat "
                   "--to URI)." +
                   end;
        QTest::newRow("not a URI libpq takes")
            << "postgresql://velario@127.0.0.1:%1/velario_test?nessuna=1" << 3044
            << "L'indirizzo del catalogo in DIR_DBF non è un URI PostgreSQL "
               "valido…\r\rpostgresql://";
    }

    void cannotOpen() {
        QFETCH(QString, uri);
        QFETCH(int, number);
        QFETCH(QString, said);
        uri.replace("%1", QString::number(schema_.port())).replace("%%", "%");
        said.replace("%1", QString::number(schema_.port()));
        Sandbox box;
        box.writeConfig(uri);
        const ProgramRun run = box.run("dump\n");
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(test::matches(run.messages().join("¶"),
                               QString("ERRORE IN APERTURA DATABASE !!!\r\r %1 - ").arg(number) +
                                   said + "|16"),
                 qPrintable(run.messages().join('\n')));
        const QString all = everything(run);
        for (const char* secret : {"segreto", "velario@", "search_path", "nessuna="})
            QVERIFY2(!all.contains(secret), secret);
    }

    // The list, a look-up and --list, with a user in the URI that no message, state or output
    // shows.
    void readsAndRuns() {
        Sandbox box;
        box.writeConfig(schema_.uri());
        const ProgramRun run = box.run("row frmTS0002.DBGrid1 1\ndump\n");
        // (What the window shows of a server catalogue: the shared catalogue's tests.)
        QCOMPARE(run.messages().join('\n') + run.control("MSRDC1")["databaseName"].toString(),
                 shown_);
        QVERIFY(!everything(run).contains("velario@"));

        const test::CommandRun listed = test::runCommand(
            test::programBinary(), {"--list", "--program-dir", box.path()}, box.environment());
        QCOMPARE(QString::number(listed.exitCode) + ":" + QString::fromUtf8(listed.out) + "|" +
                     listed.err,
                 "0:A\tMDB\ta.db\tPrima\nB\tODBC\tDSN\tSeconda\n|");
    }

    // A user who may read the catalogue: told on the first attempt to change it, and on each
    // after, what and why; nothing is written, not even the history table.
    void readOnlyUser() {
        Sandbox box;
        box.writeConfig(schema_.uri(schema_.readerName()));
        const QString refused =
            "Errore  3027 - Il catalogo " + shown_ +
            " è in sola lettura: l'utente non ha il permesso di modificare la tabella "
            "SELEZIONI_SQL. Le selezioni si possono leggere ed eseguire, non modificare.\r\r"
            "select * from SELEZIONI_SQL where CODICE = '%1' |0";
        const ProgramRun run =
            box.run("type frmTS0002.txtDESCR_SQL Cambiata\nclick frmTS0002.cmdAGGIORNA\nclick "
                    "frmTS0002.cmdCANCELLA\n" +
                    test::newEntryScript({"N", "d", "N.MDB", "select 3"}) +
                    "dump\nedit frmTS0002.DBGrid1 1 1 Nuova\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.messages(), QStringList({refused.arg("A"), refused.arg("A"), refused.arg("N"),
                                              refused.arg("B")}));
        QCOMPARE(schema_.catalogueRows(),
                 QStringList({"A|Prima|select 1 as uno|a.db|MDB", "B|Seconda|select 2|DSN|ODBC"}));
        QCOMPARE(schema_.rows("SELECT count(*) FROM SELEZIONI_SQL_STORIA"), QStringList{"0"});
        // What was typed stays.
        QCOMPARE(run.control("txtCOD_SQL")["text"].toString(), "N");
    }
};

QTEST_MAIN(TestOpenCatalogue)
#include "tst_open_catalogue.moc"
