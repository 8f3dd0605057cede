#pragma once
// The modal CRS picker: the user types a name fragment or an EPSG code, the list follows after a
// short pause, and the dialog returns the chosen code. Without the CRS database a typed positive
// code is still accepted.

#include <QDialog>

class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

class CrsSelectorDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrsSelectorDialog(QWidget* parent = nullptr);
    ~CrsSelectorDialog() override;

    // Runs the dialog modally; the chosen EPSG code, or 0 when the user cancels.
    static int selectCrs(QWidget* parent, int initialCode);

    int chosenCode() const { return m_chosenCode; }

    // OK button and double-click on a row.
    void acceptSelection();
    // Debounce timer: fills the list from the database.
    void runSearch();

    static constexpr int kSearchDelayMs = 250;
    static constexpr int kSearchLimit = 60;

private:
    QLineEdit* m_search = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_debounce = nullptr;
    int m_chosenCode = 0;
};
