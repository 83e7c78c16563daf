// The node and route price pages on the real model over a small project and price list.
#include <QtQuickTest>
#include "kvtestmain.h"

#include <QSqlQuery>

#include "pricelist.h"
#include "pricingfixture.h"
#include "quicksetup.h"

// The fixture given to keep() must outlive createObjects, because the published model is held by
// it. The inserts made through exec and run are chained on ok, so after a failure the later ones
// are skipped and qFatal ends the program.
class Setup : public kvtest::QuickSetup
{
    void createObjects() override
    {
        PricingFixture& f = *keep(std::make_unique<PricingFixture>());
        bool ok = f.ok && pricelist::ensureListino(f.db());
        f.addNode("N1", 0, 0, "", 4);
        ok = ok && f.exec({"insert into nodi_inf_orig(code,code_node,fk_categoria_nodo) values('N1_INF','N1',5)"});
        f.addRoute("R1", "0 0, 10 0", 1250);
        f.addInfra("R1_I", "R1", 0, 0, 1, 3);
        f.addRoute("R2", "0 20, 10 20", 100000);
        f.addInfra("R2_I", "R2", 0, 0, 2, 7);
        // Each string is a finished SQL value list of ten quoted fields in the column order of the
        // insert below. Prices are text with a decimal comma, and a field can hold two ids, as in
        // '4;5'.
        const QStringList rows{
            "'A-1','Pozzetto','n.','12,50','4','','','','',''",
            "'A-2','Chiusino','n.','0,10','4;5','','','','',''",
            "'B-1','Scavo','m','0,0125','','','','3','',''",
            "'B-2.3','Ripristino','mq','1','','','','','1',''",
            "'C-1','Pozzetto originale','n.','2','5','','','','',''",
            "'D-1','Cavidotto','m','99999999999','','','','7','',''",
        };
        // The row is pasted into the statement, not bound, so it needs its own quotes.
        for (const QString& r : rows)
            ok = ok && f.run(QStringLiteral("insert into listino(capitolato,descrizione,unita,prezzo,idnodo,"
                                            "idtipochiusino,idmateriale,idcategoria,idtipologia,Lunghezza) "
                                            "values(%1)").arg(r)) >= 0;
        if (!ok)
            qFatal("no work database for the price pages");
        publish(QStringLiteral("ediDb"), f.model.get());
    }
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_pricereports, Setup)
