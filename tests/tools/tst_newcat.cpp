#include "support/harness.h"
#include "support/result_window_under_test.h"
#include "support/server_schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs velario-newcat with ARGS in DIR: its status, then what it wrote, out and error.
QPair<int, QString> newcat(const QStringList& args, const QString& dir = QDir::tempPath()) {
    const velario::test::CommandRun run =
        velario::test::runCommand(qEnvironmentVariable("VELARIO_NEWCAT"), args,
                                  QProcessEnvironment::systemEnvironment(), dir);
    return {run.exitCode, QString::fromUtf8(run.out) + run.err};
}

} // namespace

// velario-newcat's command line: what it says, its status and the files it leaves in the
// folder it runs in. What it cannot take creates nothing.
class TestNewcat : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // the start of what it writes, out and error
        QTest::addColumn<QStringList>("files");
        const QString usage = "\nUso: velario-newcat FILE\n";
        const auto row = [](const char* name, const QStringList& args, int code,
                            const QString& said, const QStringList& files = {}) {
            QTest::newRow(name) << args << code << said << files;
        };
        const QString from =
            "velario-newcat: --from vuole due file, il catalogo Access e il nuovo catalogo" + usage;
        const QString toUsage = "velario-newcat: --to vuole l'URI di un database PostgreSQL "
                                "(postgresql://server:porta/database)" +
                                usage;
        row("help", {"--help"}, 0, "Uso: velario-newcat FILE\n");
        row("version", {"--version"}, 0, "velario-newcat 0.1\n");
        row("--from with one file", {"--from", "vecchio.mdb"}, 2, from);
        row("unknown option", {"--bogus"}, 2,
            "velario-newcat: opzione sconosciuta: --bogus" + usage);
        row("nothing", {}, 2, "velario-newcat: manca il FILE da creare" + usage);
        row("two files", {"a.db", "b.db"}, 2, "velario-newcat: un solo FILE per volta" + usage);
        row("missing folder", {"nuova/c.db"}, 1,
            "velario-newcat: impossibile creare il file nuova/c.db: la cartella <dir>/nuova non "
            "esiste\n");
        row("new catalogue", {"c.db"}, 0, "", {"c.db"});
        row("--to without a URI", {"--to"}, 2, toUsage);
        row("--to with a file", {"--to", "c.db"}, 2, toUsage);
        row("--to and a file", {"--to", "postgresql://h/d", "c.db"}, 2,
            "velario-newcat: con --to non si indica un FILE: il catalogo si crea nel database "
            "dell'URI" +
                usage);
        row("--to, --from and two files", {"--from", "a.db", "b.db", "--to", "postgresql://h/d"}, 2,
            "velario-newcat: con --to, --from vuole un solo file, il catalogo da copiare" + usage);
        row("--to with a password", {"--to", "postgresql://u:segreto@127.0.0.1:1/d"}, 1,
            "velario-newcat: L'indirizzo del catalogo postgresql://127.0.0.1:1/d in DIR_DBF "
            "contiene una password");
        row("name starting with a dash", {"--", "-c.db"}, 0, "", {"-c.db"});
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const auto [code, output] = newcat(args, dir.path());
        QCOMPARE(code, exitCode);
        said.replace("<dir>", dir.path());
        QVERIFY2(said.isEmpty() ? output.isEmpty() : output.startsWith(said), qPrintable(output));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 files);
        QVERIFY(!output.contains("segreto"));
    }

    // --to makes the tables of an empty catalogue on the server, or of one holding every entry
    // of a local catalogue, exactly; a copy that fails part way leaves no table behind, and a
    // database that has a catalogue already is not touched.
    void toServer() {
        velario::test::ServerSchema schema;
        QVERIFY2(schema.error().isEmpty(), qPrintable(schema.error()));
        const QString shown = QString("postgresql://127.0.0.1:%1/velario_test").arg(schema.port());
        const QString tables = "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                               "information_schema.tables WHERE table_schema = '" +
                               schema.name() + "'";
        velario::test::Sandbox box;
        QStringList expected;
        for (int i = 1; i <= 1201; ++i)
            expected << QString("C%1|Voce %2|%3|x.db|MDB")
                            .arg(i, 4, 10, QChar('0'))
                            .arg(i)
                            .arg(i == 7 ? "<NULL>" : "select " + QString::number(i));
        expected << "CODICE_PIU_LUNGO_16| blanks |s|d|ODBC";
        const QList<QStringList> entries = velario::test::entriesOf(expected);
        const QString local = box.makeCatalogue("locale.db", entries);
        // A late entry the server cannot take: text that is not UTF-8.
        const QString spoilt = box.makeCatalogue("guasto.db", entries);
        QVERIFY(velario::test::writeSqlite(
            spoilt, {"INSERT INTO SELEZIONI_SQL (CODICE) VALUES (CAST(x'5affff' AS TEXT))"}));

        QCOMPARE(newcat({"--from", spoilt, "--to", schema.uri()}).first, 1);
        QCOMPARE(schema.rows(tables), QStringList{"<NULL>"});
        QCOMPARE(newcat({"--from", box.file("manca.db"), "--to", schema.uri()}),
                 qMakePair(1, "velario-newcat: Impossibile trovare il file '" +
                                  box.file("manca.db") + "'.\n"));
        QCOMPARE(newcat({"--from", local, "--to", schema.uri()}),
                 qMakePair(0, "1202 selezioni copiate in '" + shown +
                                  "'.\nCodici più lunghi dei 15 caratteri del campo Codice (la "
                                  "finestra li mostra interi; non si possono digitare):\n  "
                                  "CODICE_PIU_LUNGO_16\n"));
        QCOMPARE(schema.rows(tables), QStringList{"selezioni_sql,selezioni_sql_storia"});
        QCOMPARE(schema.catalogueRows(), expected);
        QCOMPARE(newcat({"--to", schema.uri()}),
                 qMakePair(1, "velario-newcat: Il database " + shown +
                                  " contiene già la tabella SELEZIONI_SQL: nulla è stato creato "
                                  "né copiato.\n"));
        QCOMPARE(schema.rows("SELECT count(*) FROM SELEZIONI_SQL"), QStringList{"1202"});
        QCOMPARE(schema.run({"DROP TABLE SELEZIONI_SQL, SELEZIONI_SQL_STORIA"}), QString());
        QCOMPARE(newcat({"--to", schema.uri()}), qMakePair(0, QString()));
        QCOMPARE(schema.rows(tables), QStringList{"selezioni_sql,selezioni_sql_storia"});
    }
};

QTEST_MAIN(TestNewcat)
#include "tst_newcat.moc"
