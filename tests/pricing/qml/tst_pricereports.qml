import QtQuick 2.15
import QtTest 1.15

Item {
    id: root
    width: 800
    height: 600

    TestCase {
        name: "PriceReports"
        when: windowShown

        function open(path, code) {
            var component = Qt.createComponent("qrc:/dataforms/" + path);
            verify(component.status === Component.Ready, component.errorString());
            var page = createTemporaryObject(component, root, { width: 800, height: 600 });
            verify(page);
            page.loadData(code);
            return page;
        }

        function lines(page) {
            var list = findChild(page, "priceLines");
            list.forceLayout();
            var out = [];
            for (var i = 0; i < list.count; i++) {
                list.positionViewAtIndex(i, 0);
                var item = list.itemAtIndex(i);
                out.push((item.isHeader ? "*" : "") + item.lineText);
            }
            return out;
        }

        function dividers(page) {
            var list = findChild(page, "priceLines");
            var n = 0;
            for (var i = 0; i < list.contentItem.children.length; i++) {
                var c = list.contentItem.children[i];
                if (c.children.length > 0 && c.children[0].objectName === "priceDivider" && c.children[0].visible)
                    n++;
            }
            return n;
        }

        function test_node() {
            var page = open("NodiPrezzo.qml", "N1");
            compare(page.title, "Rapporto nodo: N1");
            compare(lines(page), ["*Voce|Prezzo u.|Misura|Prezzo|Descrizione",
                                  "A-1|12,50€/n.|1 n.|12.50€|Pozzetto",
                                  "A-2|0,10€/n.|1 n.|0.10€|Chiusino",
                                  "Totale||0 |12.60€|"]);
            compare(dividers(page), 2); // before the items and before the total
            verify(page.hasOption);
            page.openOptions();
            compare(page.title, "Rapporto nodo: N1 (Originale)");
            compare(lines(page), ["*Voce|Prezzo u.|Misura|Prezzo|Descrizione",
                                  "A-2|0,10€/n.|1 n.|0.10€|Chiusino",
                                  "C-1|2€/n.|1 n.|2.00€|Pozzetto originale",
                                  "Totale||0 |2.10€|"]);
            compare(dividers(page), 3);
        }

        function test_route() {
            var page = open("TrattePrezzo.qml", "R1");
            compare(page.title, "Rapporto tratta: R1");
            compare(lines(page), ["*Voce|Prezzo u.|Misura|Prezzo|Descrizione",
                                  "B-1|0,0125€/m|12.5 m|0.16€|Scavo",
                                  "B-2.3|1€/mq|30.0 mq|30.00€|Ripristino",
                                  "Totale||0.0 |30.16€|"]);
        }

        function test_amountPastTheLimitIsNamed() {
            var page = open("TrattePrezzo.qml", "R2");
            var shown = lines(page);
            compare(shown.length, 3);
            compare(shown[1].split("|")[0], "D-1");
            compare(shown[1].split("|")[3], "importo oltre il limite calcolabile");
            compare(shown[2].split("|")[3], "importo oltre il limite calcolabile");
        }

        function test_unknownCodeAndSelection() {
            var page = open("TrattePrezzo.qml", "all");
            compare(page.title, "Rapporto tratta: all");
            compare(lines(page), ["*Voce|Prezzo u.|Misura|Prezzo|Descrizione", "Totale||0.0 |0.00€|"]);
        }
    }
}
