#pragma once
// The set-up shared by the loopback tests of sends and receives: the file
// peer of filepeer.h on a free port, a session manager of the client's own
// with the factory's allocator, a home folder of the test's own, and a
// short reconnect window so that sessions the peer drops end promptly.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/filepeer.h"
#include "framework/memoryallocator.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/sessiontimes.h"
#include "testing/temphome.h"

namespace filepeer {

class FilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSessionTimes(testing_support::ShortReconnectWindow());
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(peer_.Start());
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sm()->Start(&factory_, 0));
    ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&allocator_)));
  }
  void TearDown() override {
    SetSessionTimes(SessionTimes{});
    if (sm_ != nullptr) {
      Sm()->Stop();
      sm_->NonDelegatingRelease();
    }
    if (allocator_ != nullptr) allocator_->Release();
  }
  ISessionManager* Sm() { return static_cast<ISessionManager*>(sm_); }

  // Stores n pages of `size` bytes under g ("page0.jpg", ...) and has the
  // peer hold its reply to the next download login; answers the pages.
  std::vector<SubFile> StorePagesHoldingLogin(const GUID& g, int n, size_t size) {
    std::vector<SubFile> pages;
    for (int i = 0; i < n; ++i) pages.push_back(SubFile{"page" + std::to_string(i) + ".jpg", Pattern(size, i), 0, 0});
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = pages;
    peer_.holdLogin = true;
    return pages;
  }
  // Waits until the peer holds a login reply, runs `during`, then lets the
  // reply go out; answers whether the reply was held and `during` held.
  bool WhileLoginHeld(const std::function<bool()>& during) {
    const bool held = testing_support::WaitUntil([&] {
      std::lock_guard<std::mutex> l(peer_.Lock());
      return peer_.loginHeld;
    });
    const bool ok = held && during();
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.ReleaseLogin();
    return ok;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  FilePeer peer_{&factory_};
  CWSessionManager* sm_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
};

}  // namespace filepeer
