#ifndef CVN_GUI_UNITTEST_GATEWAYFORTAB_H
#define CVN_GUI_UNITTEST_GATEWAYFORTAB_H

// The gateway emulator for the window program's Qt tests, and what those
// tests read back: the CSV file the load tab writes.

#include <QString>
#include <QStringList>
#include <QtTest>

#include "e2e/GatewayEmulator.h"

// Starts the emulator inside a Qt test function: skips the test where the
// environment cannot run it (fails instead under CI), fails it on any other
// start failure.
#define CVN_QT_START_EMULATOR(emu, config)                                                   \
  do {                                                                                        \
    const ::e2e::StartOutcome cvnOutcome = (emu).Start(config);                               \
    if (cvnOutcome == ::e2e::StartOutcome::kNoEnvironment && !::peers::UnderCi()) {           \
      QSKIP(qPrintable("gateway emulator unavailable: " + QString::fromStdString((emu).Error()))); \
    }                                                                                         \
    QVERIFY2(cvnOutcome == ::e2e::StartOutcome::kStarted, (emu).Error().c_str());             \
  } while (false)

// A file's bytes; "<unreadable>" when it cannot be read.
QByteArray ReadFile(const QString& path);

// The lines of a text file; a last line without its line end is kept
// too, marked by `complete` being false.
QStringList FileLines(const QString& path, bool* complete = nullptr);

// Whether a line has the form of a CSV load line: date, time with
// milliseconds and zone, public address, then eight integers.
bool IsCsvLoadLine(const QString& line);
// The eight integers of such a line, txPkts first; empty for another line.
QList<int> CsvLoadFigures(const QString& line);

// Whether the result log still writes to the CSV file at `path`: a summary
// sent to it directly lands there only while the file is open.
bool CsvFileStillOpen(const QString& path);

// How many load packets the emulator has logged.
size_t LoadPacketCount(const e2e::GatewayEmulator& gateway);

#endif  // CVN_GUI_UNITTEST_GATEWAYFORTAB_H
