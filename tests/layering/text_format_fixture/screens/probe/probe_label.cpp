// Lines 3-12 break the rule, one way each; the lines after them keep it.
#include <QLabel>
QLabel *a = new QLabel(QStringLiteral("a"));
void b(QLayout *layout) { layout->addWidget(new QLabel(name)); }
Probe::Probe() : m_c(new QLabel(this)) {}
void d() { QLabel d(name); d.show(); }
class E : public QLabel {};
// Naming AutoText still leaves Qt to guess whether the text is markup.
void f(QLabel *f) { f->setTextFormat(Qt::AutoText); }
void g(QWidget *g) { g->setToolTip(peerName); }
void h(QPoint at) { QToolTip::showText(at, peerName); }
// A literal suffix does not make the whole text a literal.
void i(QWidget *i) { i->setToolTip(name + QStringLiteral("!")); }
auto *j = new QMessageBox(QMessageBox::Critical, title, reason);
// Keeps the rule through l(), which sets the format in a separate statement.
QLabel *k = new QLabel(name);
void l() { k->setTextFormat(Qt::PlainText); }
// RichText is allowed: the format is stated, not guessed.
void m(QLabel &m) { QLabel n(name); n.setTextFormat(Qt::RichText); }
void o(QWidget *o) { o->setToolTip(QStringLiteral("Закрыть")); o->setToolTip(plainToolTip(peerName)); }
// An empty tooltip has no markup to interpret, so it goes unwrapped.
void p(QPoint at) { QToolTip::showText(at, plainToolTip(peerName), nullptr); QToolTip::showText(at, QString()); }
