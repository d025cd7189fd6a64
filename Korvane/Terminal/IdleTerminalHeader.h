#pragma once

#include "Korvane/Terminal/TerminalHeaderRow.h"

// The page header while the profile has no session: the profile's name, "Verbinde …" or "Getrennt", the view
// model's error text, a busy indicator while a connection is prepared, and the three buttons ("Trennen" never
// enabled).
class IdleTerminalHeader : public TerminalHeaderRow {
    Q_OBJECT
public:
    explicit IdleTerminalHeader(QWidget *parent = nullptr);

protected:
    void refresh() override;
};
