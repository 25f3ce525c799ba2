#include "platform/data/filter_p.h"

#include "platform/core/format.h"

namespace rtl {

struct FilterExpression::Node
{
    enum class Kind : quint8 { And, Or, Not, Compare, IsNull, IsNotNull };
    enum class Op : quint8 { Eq, Ne, Lt, Gt, Le, Ge };
    struct Operand
    {
        bool isField = false;
        QString fieldName;   // as written
        int fieldIndex = -1; // once bound
        Variant literal;     // as written (number, text, Boolean, Null)
        Variant bound;       // converted to the other side's field type
        bool prefix = false; // a text literal ending in "*": partial compare
    };

    Kind kind = Kind::Compare;
    Op op = Op::Eq;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    Operand a;
    Operand b;
};

namespace {

using Node = FilterExpression::Node;

struct Token
{
    enum class Type { End, Name, Number, Text, Op, LParen, RParen } type = Type::End;
    QString text;
    // Where the token starts in the text, from 0; fail() adds 1 for the message.
    int position = 0;
};

class Lexer
{
public:
    explicit Lexer(const QString &text) : m_text(text) { advance(); }

    const Token &peek() const { return m_token; }
    Token take()
    {
        Token t = m_token;
        advance();
        return t;
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw EDatabaseError(
            QStringLiteral("Filtro no válido: %1 en la posición %2 de \"%3\"").arg(why).arg(m_token.position + 1).arg(m_text));
    }

private:
    void advance()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
        m_token = Token{};
        m_token.position = int(m_pos);
        if (m_pos >= m_text.size())
            return;
        const QChar c = m_text.at(m_pos);
        if (c == u'(' || c == u')') {
            m_token.type = c == u'(' ? Token::Type::LParen : Token::Type::RParen;
            ++m_pos;
            return;
        }
        if (c == u'\'' || c == u'"') {
            QString value;
            qsizetype i = m_pos + 1;
            for (;;) {
                if (i >= m_text.size())
                    fail(QStringLiteral("texto sin cerrar"));
                if (m_text.at(i) == c) {
                    if (i + 1 < m_text.size() && m_text.at(i + 1) == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    break;
                }
                value += m_text.at(i++);
            }
            m_pos = i + 1;
            m_token.type = Token::Type::Text;
            m_token.text = value;
            return;
        }
        if (c == u'[') {
            const qsizetype close = m_text.indexOf(u']', m_pos);
            if (close < 0)
                fail(QStringLiteral("nombre de campo sin cerrar"));
            m_token.type = Token::Type::Name;
            m_token.text = m_text.mid(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
            return;
        }
        if (c == u'<' || c == u'>' || c == u'=') {
            QString op(c);
            ++m_pos;
            if (m_pos < m_text.size()) {
                const QChar d = m_text.at(m_pos);
                if ((c == u'<' && (d == u'>' || d == u'=')) || (c == u'>' && d == u'=')) {
                    op += d;
                    ++m_pos;
                }
            }
            m_token.type = Token::Type::Op;
            m_token.text = op;
            return;
        }
        if (c.isDigit()
            || ((c == u'-' || c == u'+' || c == u'.') && m_pos + 1 < m_text.size()
                && (m_text.at(m_pos + 1).isDigit() || m_text.at(m_pos + 1) == u'.'))) {
            qsizetype i = m_pos + 1;
            while (i < m_text.size() && (m_text.at(i).isDigit() || m_text.at(i) == u'.'))
                ++i;
            m_token.type = Token::Type::Number;
            m_token.text = m_text.mid(m_pos, i - m_pos);
            m_pos = i;
            return;
        }
        if (c.isLetter() || c == u'_') {
            qsizetype i = m_pos + 1;
            while (i < m_text.size() && (m_text.at(i).isLetterOrNumber() || m_text.at(i) == u'_'))
                ++i;
            m_token.type = Token::Type::Name;
            m_token.text = m_text.mid(m_pos, i - m_pos);
            m_pos = i;
            return;
        }
        fail(QStringLiteral("carácter inesperado '%1'").arg(c));
    }

    QString m_text;
    // Just past the current token once advance() has returned.
    qsizetype m_pos = 0;
    Token m_token;
};

// Keywords have no token type of their own; they are Name tokens compared without regard to case.
// Quoted text is a Text token, so 'and' between quotes is not taken for the operator.
bool isWord(const Token &t, const char *word)
{
    return t.type == Token::Type::Name && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

class Parser
{
public:
    explicit Parser(const QString &text) : m_lex(text) {}

    std::unique_ptr<Node> parseAll()
    {
        auto node = parseOr();
        // Without this check, text after a complete condition, such as the second half of "A=1
        // B=2", would be dropped silently.
        if (m_lex.peek().type != Token::Type::End)
            m_lex.fail(QStringLiteral("se esperaba el fin de la expresión"));
        return node;
    }

private:
    std::unique_ptr<Node> binary(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    std::unique_ptr<Node> parseOr()
    {
        auto node = parseAnd();
        // The loop hangs the tree so far on the left of each new node, so a chain of equal
        // operators groups from left to right.
        while (isWord(m_lex.peek(), "OR")) {
            m_lex.take();
            node = binary(Node::Kind::Or, std::move(node), parseAnd());
        }
        return node;
    }

    std::unique_ptr<Node> parseAnd()
    {
        auto node = parseNot();
        while (isWord(m_lex.peek(), "AND")) {
            m_lex.take();
            node = binary(Node::Kind::And, std::move(node), parseNot());
        }
        return node;
    }

    std::unique_ptr<Node> parseNot()
    {
        if (isWord(m_lex.peek(), "NOT")) {
            m_lex.take();
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Not;
            // Calls itself, so NOT may be repeated. It takes one condition or one parenthesis:
            // "NOT A=1 AND B=2" negates A=1 alone.
            n->left = parseNot();
            return n;
        }
        if (m_lex.peek().type == Token::Type::LParen) {
            m_lex.take();
            // Parentheses start again at the lowest precedence and leave no node of their own; the
            // shape of the tree carries the grouping.
            auto inner = parseOr();
            if (m_lex.peek().type != Token::Type::RParen)
                m_lex.fail(QStringLiteral("falta un paréntesis de cierre"));
            m_lex.take();
            return inner;
        }
        return parseComparison();
    }

    Node::Operand operand()
    {
        const Token t = m_lex.take();
        Node::Operand o;
        switch (t.type) {
        case Token::Type::Name:
            if (t.text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                o.literal = Variant::null();
            } else if (t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                       || t.text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                o.literal = Variant::fromBool(t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
            } else {
                o.isField = true;
                o.fieldName = t.text;
            }
            break;
        case Token::Type::Number: {
            bool ok = false;
            const double d = t.text.toDouble(&ok);
            if (!ok)
                m_lex.fail(QStringLiteral("número no válido '%1'").arg(t.text));
            const bool whole = !t.text.contains(u'.');
            o.literal = whole && d >= -2147483648.0 && d <= 2147483647.0 ? Variant::fromInt32(qint32(d)) : Variant::fromDouble(d);
            break;
        }
        case Token::Type::Text: o.literal = Variant::fromString(t.text); break;
        default: m_lex.fail(QStringLiteral("se esperaba un campo o un valor"));
        }
        return o;
    }

    std::unique_ptr<Node> parseComparison()
    {
        auto n = std::make_unique<Node>();
        n->a = operand();
        if (isWord(m_lex.peek(), "IS")) {
            m_lex.take();
            n->kind = Node::Kind::IsNull;
            if (isWord(m_lex.peek(), "NOT")) {
                m_lex.take();
                n->kind = Node::Kind::IsNotNull;
            }
            if (!isWord(m_lex.peek(), "NULL"))
                m_lex.fail(QStringLiteral("se esperaba NULL"));
            m_lex.take();
            return n;
        }
        const Token op = m_lex.peek();
        if (op.type != Token::Type::Op)
            m_lex.fail(QStringLiteral("se esperaba un operador de comparación"));
        m_lex.take();
        static const struct
        {
            const char *text;
            Node::Op op;
        } ops[] = {
            {"=", Node::Op::Eq}, {"<>", Node::Op::Ne}, {"<", Node::Op::Lt},
            {">", Node::Op::Gt}, {"<=", Node::Op::Le}, {">=", Node::Op::Ge},
        };
        for (const auto &o : ops)
            if (op.text == QLatin1String(o.text))
                n->op = o.op;
        n->b = operand();
        return n;
    }

    Lexer m_lex;
};

// Prepares one side using the other: a field looks up its index, and a literal takes the type of
// the field it faces. A literal facing another literal, or a null one, is kept as written.
void bindOperand(Node::Operand &o, const Node::Operand &other, const DataSet &ds)
{
    if (o.isField) {
        const Field *f = ds.findField(o.fieldName);
        if (!f)
            throw EDatabaseError(QStringLiteral("Filtro no válido: no se encontró el campo '%1'").arg(o.fieldName));
        // The index is a snapshot; if the dataset's fields change position, the filter has to be
        // bound again.
        o.fieldIndex = f->index();
        return;
    }
    o.bound = o.literal;
    // Cleared first, so that a mark left by an earlier bind() to another type of field does not
    // survive.
    o.prefix = false;
    if (!other.isField || o.literal.isNull())
        return;
    const Field *f = ds.findField(other.fieldName);
    if (!f)
        return; // reported when the other side binds
    QString text;
    if (o.literal.isString() && isStringType(f->dataType())) {
        text = o.literal.toString();
        if (text.endsWith(u'*')) {
            o.prefix = true;
            // For a text field 'Mar*' is stored as "Mar" with prefix set, without passing through
            // the field's convert().
            o.bound = Variant::fromString(text.chopped(1));
            return;
        }
    }
    try {
        o.bound = f->convert(o.literal);
    } catch (const Exception &e) {
        // Raised again as a filter error that names the value and the field, so the user can tell
        // which part of the filter failed.
        throw EDatabaseError(QStringLiteral("Filtro no válido: el valor '%1' no sirve para el campo '%2': %3")
                                 .arg(o.literal.toStringOrEmpty(), f->fieldName(), e.message()));
    }
}

void bindNode(Node &n, const DataSet &ds)
{
    switch (n.kind) {
    case Node::Kind::And:
    case Node::Kind::Or:
        bindNode(*n.left, ds);
        bindNode(*n.right, ds);
        break;
    case Node::Kind::Not: bindNode(*n.left, ds); break;
    case Node::Kind::IsNull:
    case Node::Kind::IsNotNull: bindOperand(n.a, n.b, ds); break;
    case Node::Kind::Compare:
        bindOperand(n.a, n.b, ds);
        bindOperand(n.b, n.a, ds);
        break;
    }
}

// The stored row under test, read value by value: only the fields the
// filter names are decoded.
struct StoredRow
{
    const RowStore &rows;
    int index;
    Variant at(int field) const { return rows.value(index, field); }
};

Variant valueOf(const Node::Operand &o, const StoredRow &row)
{
    return o.isField ? row.at(o.fieldIndex) : o.bound;
}

bool compare(const Node &n, const StoredRow &row)
{
    const Variant a = valueOf(n.a, row);
    const Variant b = valueOf(n.b, row);
    // A comparison with a null side is false for every operator, <> included, so "A = NULL"
    // matches no row and IS NULL is the way to ask for one.
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return false;
    int c = 0;
    // At most one side is a prefix, since the mark is set only on a literal that faces a field;
    // the other side is then the field's text. Only = and <> use the partial match, which respects
    // case; <, >, <= and >= go on to compare with the text without its star.
    if (n.a.prefix || n.b.prefix) {
        const QString text = (n.a.prefix ? b : a).toString();
        const QString start = (n.a.prefix ? a : b).toString();
        const bool match = text.startsWith(start);
        if (n.op == Node::Op::Eq)
            return match;
        if (n.op == Node::Op::Ne)
            return !match;
    }
    if (a.isString() && b.isString())
        c = a.toString().compare(b.toString());
    else
        c = a.compare(b);
    switch (n.op) {
    case Node::Op::Eq: return c == 0;
    case Node::Op::Ne: return c != 0;
    case Node::Op::Lt: return c < 0;
    case Node::Op::Gt: return c > 0;
    case Node::Op::Le: return c <= 0;
    case Node::Op::Ge: return c >= 0;
    }
    return false;
}

// Plain two-valued logic that stops as soon as the result is known. As a comparison with null is
// false, its negation is true: NOT (A = 1) accepts rows where A is null.
bool evaluate(const Node &n, const StoredRow &row)
{
    switch (n.kind) {
    case Node::Kind::And: return evaluate(*n.left, row) && evaluate(*n.right, row);
    case Node::Kind::Or: return evaluate(*n.left, row) || evaluate(*n.right, row);
    case Node::Kind::Not: return !evaluate(*n.left, row);
    case Node::Kind::IsNull: return valueOf(n.a, row).isEmptyOrNull();
    case Node::Kind::IsNotNull: return !valueOf(n.a, row).isEmptyOrNull();
    case Node::Kind::Compare: return compare(n, row);
    }
    return false;
}

} // namespace

// Defined here, and not in the header, because the unique_ptr to Node needs the complete type to
// destroy it. An object built directly has no tree, which bind() and matches() both need; parse()
// supplies it.
FilterExpression::FilterExpression() = default;
FilterExpression::~FilterExpression() = default;

std::shared_ptr<FilterExpression> FilterExpression::parse(const QString &text)
{
    auto expr = std::make_shared<FilterExpression>();
    expr->m_root = Parser(text).parseAll();
    return expr;
}

// Writes the binding into the tree itself, so an expression serves one dataset at a time and a
// later bind() replaces the earlier one. If it raises, part of the tree may already be rebound.
void FilterExpression::bind(const DataSet &dataSet)
{
    bindNode(*m_root, dataSet);
}

bool FilterExpression::matches(const RowStore &rows, int row) const
{
    return evaluate(*m_root, StoredRow{rows, row});
}

} // namespace rtl
