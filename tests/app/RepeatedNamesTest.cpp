// placeholder
#include <QtTest>
// Runs a QtTest program that has no test slots, without needing a display.
class RepeatedNamesTest : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(RepeatedNamesTest)
#include "RepeatedNamesTest.moc"
