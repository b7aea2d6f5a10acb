// The telephone contacts with a phone book of 10,000 cards: the copy of a
// vCard file into the contact table (the view model's import, in short
// operations on the database queue, each a transaction), and the list's
// search filtering 10,000 rows for one keystroke. Beside them, one prepared
// statement inserting the same records in one transaction with bare SQLite,
// and a plain byte search of the same names and numbers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/phonebook.h"
#include "platform/vcard.h"
#include "screens/calls/phonecallviewmodel.h"
#include "services/database.h"

namespace {

constexpr int kPcCards = 10000;

std::string PcFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/bench_phonecontacts.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp") + "/";
  }();
  return folder;
}

std::string PcName(int i) {
  static const char* const kFamily[] = {"Berg", "Li", "Wang", "O'Neil", "Müller", "张", "Smith", "Nakamura"};
  static const char* const kGiven[] = {"Anna", "Ming", "José", "Joanna", "三", "Bob", "Yuki", "Carl"};
  return std::string(kFamily[i % 8]) + std::string(kGiven[(i / 8) % 8]) + std::to_string(i);
}

std::string PcNumber(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "+86 138-%04d-%04d", i / 10000, i % 10000);
  return text;
}

const std::string& PcBookFile() {
  static const std::string path = [] {
    std::string text;
    for (int i = 0; i < kPcCards; ++i) {
      platform::VCardCard card;
      card.givenName = PcName(i);
      card.phoneNumbers = {PcNumber(i)};
      if (i % 3 == 0) card.emails = {"person" + std::to_string(i) + "@example.org"};
      text += platform::WriteVCard(card);
    }
    const std::string file = PcFolder() + "book.vcf";
    platform::ReplaceFileAtomically(file, text);
    return file;
  }();
  return path;
}

// The view model's import of the whole file, waited for.
void BM_ImportVCardThroughTheViewModel(benchmark::State& state) {
  services::DatabaseService db(PcFolder() + "import.db");
  calls::PhoneCallViewModel::setDatabase(&db);
  auto book = std::make_shared<platform::VCardPhoneBook>(nullptr);
  book->setPath(PcBookFile());
  calls::PhoneCallViewModel::setPhoneBook(book);
  size_t rows = 0;
  {
    calls::PhoneCallViewModel vm;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    auto sub = vm.signalNeedReloadContact().Subscribe([&](const calls::PhoneCallReload&) {
      std::lock_guard<std::mutex> g(mu);
      done = true;
      cv.notify_all();
    });
    for (auto _ : state) {
      state.PauseTiming();
      db.execWithSQLString("DELETE FROM contactInfo");
      {
        std::lock_guard<std::mutex> g(mu);
        done = false;
      }
      state.ResumeTiming();
      vm.syncLocalContacts();
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return done; });
    }
    rows = vm.dataSource()->size();
  }
  calls::PhoneCallViewModel::setPhoneBook(nullptr);
  calls::PhoneCallViewModel::setDatabase(nullptr);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * kPcCards);
}
BENCHMARK(BM_ImportVCardThroughTheViewModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bare SQLite: the file read and its cards parsed, then one prepared
// statement bound and stepped per card inside one transaction.
void BM_PreparedStatementInsertLoop(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open((PcFolder() + "plain.db").c_str(), &db);
  sqlite3_exec(db, calls::PhoneCallViewModel::kCreateTableSql, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM contactInfo", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    std::string text;
    platform::ReadWholeFile(PcBookFile(), text);
    platform::VCardReader reader(text);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "REPLACE INTO contactInfo (name,phoneNumber,email,position,company,address) VALUES(?,?,?,?,?,?)",
                       -1, &stmt, nullptr);
    platform::VCardCard card;
    while (reader.next(card)) {
      auto number = calls::PhoneCallViewModel::handlePhoneNumber(card.phoneNumbers.empty() ? "" : card.phoneNumbers[0]);
      if (!number) continue;
      sqlite3_bind_text(stmt, 1, card.givenName.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, number->c_str(), -1, SQLITE_TRANSIENT);
      for (int c = 3; c <= 6; ++c) sqlite3_bind_text(stmt, c, "(null)", -1, SQLITE_STATIC);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kPcCards);
}
BENCHMARK(BM_PreparedStatementInsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<calls::PhoneCallModel> PcRows() {
  std::vector<calls::PhoneCallModel> rows;
  for (int i = 0; i < kPcCards; ++i)
    rows.push_back(calls::PhoneCallModel{*calls::PhoneCallViewModel::handlePhoneNumber(PcNumber(i)), PcName(i), {}, {}, {}, {}});
  return rows;
}

// One keystroke of the list's search: every name and number compared
// without case and diacritics.
void BM_FilterTenThousandRowsAKeystroke(benchmark::State& state) {
  const std::vector<calls::PhoneCallModel> rows = PcRows();
  const char* const kTyped[] = {"a", "an", "ann", "jos\xC3\xA9", "138", "张"};
  size_t kept = 0;
  for (auto _ : state) {
    const auto shown = calls::PhoneCallFilter(rows, kTyped[state.range(0)]);
    kept = shown.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * kPcCards);
}
BENCHMARK(BM_FilterTenThousandRowsAKeystroke)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The plain search beside it: bytes compared as they are.
void BM_PlainByteSearch(benchmark::State& state) {
  const std::vector<calls::PhoneCallModel> rows = PcRows();
  const char* const kTyped[] = {"a", "an", "ann", "jos\xC3\xA9", "138", "张"};
  size_t kept = 0;
  for (auto _ : state) {
    std::vector<calls::PhoneCallModel> shown;
    const std::string needle = kTyped[state.range(0)];
    for (const auto& m : rows)
      if (m.name.find(needle) != std::string::npos || m.phoneNumber.find(needle) != std::string::npos)
        shown.push_back(m);
    kept = shown.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * kPcCards);
}
BENCHMARK(BM_PlainByteSearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
