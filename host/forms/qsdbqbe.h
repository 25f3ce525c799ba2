#pragma once

#include "host/data/sclientdataset.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QLineEdit;

// One criterion of a search: a field, an operator (= <> < > <= >= LIKE)
// and the value as the user typed it.
struct TCondicionQbe
{
    QString Campo;
    QString Operador;
    QString Valor;
};

// The search button: a query-by-example dialog over its dataset's fields
// (minus the excluded ones) whose criteria are added to the dataset's stored
// statement, one line each,
//     "  AND <alias>.<column> <operator> <literal>"
// with the literal a number, a text in single quotes (inner quotes doubled)
// or a date 'YYYY-MM-DD'. Nothing else is ever added to the statement.
//
// A click raises OnClick, shows the dialog and, when the user accepts it,
// searches: the dataset's command text becomes the stored statement plus
// the criteria, OnSetupParametros is raised and the dataset is opened.
// Afterwards the command text is the statement that chose the rows.
class TQSDBQbe : public QPushButton
{
    Q_OBJECT

public:
    explicit TQSDBQbe(QWidget *parent = nullptr);
    ~TQSDBQbe() override;

    SClientDataSet *DataSet() const { return m_dataSet.data(); }
    void setDataSet(SClientDataSet *dataSet);

    // Field names left out of the search, in any letter case.
    QStringList CamposExcluidos;

    // Raised first on a click, before the dialog.
    std::function<void()> OnClick;
    // Raised after the command text is set and before the dataset opens.
    std::function<void()> OnSetupParametros;

    // The statement the criteria are added to: the dataset's command text as
    // it was before the first search, or after someone else last set it.
    QString SentenciaBase() const;

    // The fields offered: the dataset's, in order, minus the excluded ones
    // and those that the statement does not select as <alias>.<column>.
    QList<rtl::Field *> CamposBuscables() const;

    // The condition lines for the criteria (those with an empty value are
    // skipped). Raises rtl::Exception naming the field for an unknown field,
    // an operator not allowed, or a value that does not read as the field's
    // type.
    QStringList Condiciones(const QList<TCondicionQbe> &pCriterios) const;

    // Searches with the criteria, as an accepted dialog does.
    void Buscar(const QList<TCondicionQbe> &pCriterios);
    // A click without the dialog: OnClick, then the search with the criteria.
    void BuscarSinDialogo(const QList<TCondicionQbe> &pCriterios);

private:
    void click_();
    QHash<QString, QString> aliasPorColumna(const QString &sentencia) const;

    QPointer<SClientDataSet> m_dataSet;
    QString m_sentenciaBase;
    QString m_ultimaSentencia;
    bool m_buscado = false;
};

// The query-by-example dialog: one row per searchable field with an
// operator and a value.
class TQbeDialogo : public QDialog
{
    Q_OBJECT

public:
    TQbeDialogo(const TQSDBQbe &boton, QWidget *parent = nullptr);

    QList<TCondicionQbe> Criterios() const;
    // Sets the row of a field (tests and keyboard-less use).
    void setCriterio(const QString &pStCampo, const QString &pStOperador, const QString &pStValor);

    void accept() override; // checks the criteria first

private:
    struct Fila
    {
        QString campo;
        QComboBox *operador;
        QLineEdit *valor;
    };
    const TQSDBQbe &m_boton;
    QList<Fila> m_filas;
};
