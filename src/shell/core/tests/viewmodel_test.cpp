// The base view model: its set-up hook, its five subjects made on first
// read, and the registry that makes view models by class name.
#include "shell/viewmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using shell::ViewModel;

// Counts its set-up calls and records error texts through a subscription made during set-up, so a
// test can see both that initialize ran and that the subject it used is the one handed out later.
class ShellVmCounting : public ViewModel {
 public:
  void initialize() override {
    ++initialized;
    // Set-up may already use the subjects.
    sub = errors()->Subscribe([this](const Error& e) { seen.push_back(e.description); });
  }
  int initialized = 0;
  std::vector<std::string> seen;
  // Keeps the handle of the subscription beyond the initialize call that made it.
  platform::reactive::Disposable sub;
};

// Stays out of the registry in these tests; the className check at the end depends on that.
class ShellVmPlain : public ViewModel {};

TEST(ShellViewModel, CreateRunsInitializeOnceBeforeHandingOut) {
  auto vm = ViewModel::Create<ShellVmCounting>();
  EXPECT_EQ(vm->initialized, 1);
  // The text can reach the list only if errors() returns the same subject that initialize
  // subscribed to.
  vm->errors()->OnNext({"QvDefaultErrorDomain", 0, "boom", 0});
  EXPECT_EQ(vm->seen, (std::vector<std::string>{"boom"}));
}

TEST(ShellViewModel, SubjectsAreMadeOnFirstReadKeptAndReplacedBySetters) {
  auto vm = ViewModel::Create<ShellVmPlain>();
  EXPECT_EQ(vm->errors(), vm->errors());
  EXPECT_EQ(vm->executing(), vm->executing());
  EXPECT_EQ(vm->willAppearSignal(), vm->willAppearSignal());
  EXPECT_EQ(vm->willDisappearSignal(), vm->willDisappearSignal());
  EXPECT_EQ(vm->didAppearSignal(), vm->didAppearSignal());
  // The two subjects have the same type, so only their addresses can show that each signal has its
  // own object.
  EXPECT_NE(static_cast<void*>(vm->willAppearSignal().get()), static_cast<void*>(vm->didAppearSignal().get()));

  auto replacement = std::make_shared<platform::reactive::Subject<ViewModel::Error>>();
  // Read before the setter runs, so that the later comparison is with the subject made on first
  // read.
  auto old = vm->errors();
  vm->setErrors(replacement);
  EXPECT_EQ(vm->errors(), replacement);
  EXPECT_NE(vm->errors(), old);
  auto busy = std::make_shared<platform::reactive::Subject<bool>>();
  vm->setExecuting(busy);
  EXPECT_EQ(vm->executing(), busy);
}

TEST(ShellViewModel, AppearanceSubjectsFireOnlyWhenSent) {
  auto vm = ViewModel::Create<ShellVmPlain>();
  int will = 0, did = 0, gone = 0;
  auto a = vm->willAppearSignal()->Subscribe([&](const ViewModel::Unit&) { ++will; });
  auto b = vm->didAppearSignal()->Subscribe([&](const ViewModel::Unit&) { ++did; });
  auto c = vm->willDisappearSignal()->Subscribe([&](const ViewModel::Unit&) { ++gone; });
  // A screen that never appears sends nothing.
  EXPECT_EQ(will + did + gone, 0);
  // The uneven numbers, two, one and none, would expose a signal wired to another one's subject.
  vm->willAppearSignal()->OnNext({});
  vm->didAppearSignal()->OnNext({});
  vm->willAppearSignal()->OnNext({});
  EXPECT_EQ(will, 2);
  EXPECT_EQ(did, 1);
  EXPECT_EQ(gone, 0);
}

TEST(ShellViewModel, DataIsUnsetUntilGiven) {
  auto vm = ViewModel::Create<ShellVmPlain>();
  EXPECT_EQ(vm->data(), "");
  vm->setData("(roomId:5)");
  EXPECT_EQ(vm->data(), "(roomId:5)");
}

TEST(ShellViewModel, TheRegistryMakesInitialisedViewModelsByName) {
  // The registry is shared by the whole process, so this name stays registered for tests that run
  // later.
  ViewModel::Register<ShellVmCounting>("ShellVmCountingViewModel");
  EXPECT_TRUE(ViewModel::IsRegistered("ShellVmCountingViewModel"));
  EXPECT_FALSE(ViewModel::IsRegistered("NoSuchViewModel"));
  EXPECT_EQ(ViewModel::Make("NoSuchViewModel"), nullptr);

  auto made = ViewModel::Make("ShellVmCountingViewModel");
  ASSERT_NE(made, nullptr);
  // Make returns a base pointer; the cast shows that the factory built the registered class.
  auto counting = std::dynamic_pointer_cast<ShellVmCounting>(made);
  ASSERT_NE(counting, nullptr);
  EXPECT_EQ(counting->initialized, 1);
  // The name is found from the object's real type, so it is right through a base pointer too.
  EXPECT_EQ(made->className(), "ShellVmCountingViewModel");
  // Two makes give two objects.
  EXPECT_NE(ViewModel::Make("ShellVmCountingViewModel"), made);
  // A class made directly knows its registered name; an unregistered one
  // answers the base name.
  EXPECT_EQ(ViewModel::Create<ShellVmCounting>()->className(), "ShellVmCountingViewModel");
  EXPECT_EQ(ViewModel::Create<ShellVmPlain>()->className(), "ViewModel");
}

}  // namespace
