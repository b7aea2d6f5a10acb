#pragma once
// The process's conference data container pointed at a test's home folder:
// a minimal "config.xml" there and the user data under "data".
#include <gtest/gtest.h>

#include <string>

#include "conference/confdatacontainer.h"
#include "testing/temphome.h"

namespace bridge_test {

inline ::testing::AssertionResult LoadContainerHome(const std::string& home) {
  if (!testing_support::WriteFile(home + "config.xml",
                                  "<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                  "</AppCustomParam></root>")) {
    return ::testing::AssertionFailure() << "cannot write " << home << "config.xml";
  }
  const int loaded =
      CConfDataContainer::GetInstance()->LoadDevPriorList((home + "config.xml").c_str(), (home + "data").c_str());
  if (loaded != 1) return ::testing::AssertionFailure() << "LoadDevPriorList answered " << loaded;
  return ::testing::AssertionSuccess();
}

}  // namespace bridge_test
