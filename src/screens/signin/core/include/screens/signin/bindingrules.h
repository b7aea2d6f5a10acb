#pragma once
// The rules of the external-account pages without widgets: the binding
// screen's field limit and the checks made before a binding starts, the
// force-login message, the binding success page's tip by the kind of
// external account, and the pages' text keys, pictures and analytics
// events. Texts are UTF-8 unless a rule counts UTF-16 units, as the text
// fields do.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screens/signin/screennames.h"

namespace signin {

// ---- The binding screen
inline constexpr char kBindingTitleKey[] = "bindingAccount";
inline constexpr char kBindingUserPlaceholderKey[] = "publicUserHolder";
inline constexpr char kBindingPasswordPlaceholderKey[] = "Password";
inline constexpr char kBindingButtonKey[] = "binding";
inline constexpr char kBindingForgetKey[] = "forgetpwd";
inline constexpr char kBindingBusyKey[] = "bind";
inline constexpr char kNoInternetKey[] = "noInternetTip";
inline constexpr char kAlertTitleKey[] = "AlertViewTitleInfo";
inline constexpr char kAlertOkKey[] = "iknow";
inline constexpr char kAlertCancelKey[] = "Cancel";
inline constexpr char kUserNameEmptyKey[] = "UserNameEmptyMsg";
inline constexpr char kPasswordEmptyKey[] = "PasswordEmptyMsg";
inline constexpr char kPasswordLengthKey[] = "pwdLengthTip";
inline constexpr char kForceLoginKey[] = "forceLoginTips";
inline constexpr char kContinueLoginKey[] = "continueLogin";
inline constexpr char kErrorLoginKey[] = "errorlogin";

inline constexpr char kBindLoadEvent[] = "bind_load";
inline constexpr char kBindBindEvent[] = "bind_bind";
inline constexpr char kBindForgetEvent[] = "bind_forget";

// ---- The external-account sign-in result page
inline constexpr char kLoginSuccessTitleKey[] = "loginSuccess";
inline constexpr char kLoginSuccessTipsKey[] = "thirdLoginTips_";
inline constexpr char kApplyTrialKey[] = "applyTrial_";
inline constexpr char kRegisterTipsKey[] = "registerTips_";
inline constexpr char kKeepRegisterKey[] = "keepRegister";
// The registration choice's button: green backgrounds and a green shadow.
inline constexpr char kApplyButtonImage[] = "default_btn_meeting";
inline constexpr char kApplyButtonPressedImage[] = "default_btn_meeting_pressed";
inline constexpr char kApplyShadowColour[] = "1DBF69";

inline constexpr char kBindChooseLoadEvent[] = "bind_choose_load";
inline constexpr char kBindChooseBindEvent[] = "bind_choose_bind";
inline constexpr char kBindChooseRegisterEvent[] = "bind_choose_register";

// ---- The binding success page
inline constexpr char kBindingSuccessKey[] = "bindingSuccess";
inline constexpr char kBindingQQTipsKey[] = "bindingQQSuccessTips";
inline constexpr char kBindingWechatTipsKey[] = "bindingWechatSuccessTips";
inline constexpr char kBindSuccessImage[] = "regist_success_icon";
inline constexpr char kBindOkLoadEvent[] = "bind_ok_load";

// The kinds of external account a binding carries.
inline constexpr uint64_t kBindingTypeWechat = 3;
inline constexpr uint64_t kBindingTypeQQ = 4;

// The class names the pages are made under (the route table maps the view
// model "LoginSuccessViewModel" to the result page).
inline constexpr char kLoginSuccessViewModelName[] = "LoginSuccessViewModel";
inline constexpr char kLoginSuccessControllerName[] = "LoginSuccessViewController";
inline constexpr char kBindingControllerName[] = "BindingViewController";
inline constexpr char kBindSuccessControllerName[] = "BindSuccessViewController";

// Each binding field holds at most this many UTF-16 units.
inline constexpr size_t kBindingFieldLimit = 32;

// The field's text cut to its first kBindingFieldLimit units, or nothing
// when it is within the limit. A character of two units that the cut would
// split goes whole, so that the cut never leaves half of one behind.
std::optional<std::u16string> CutBindingField(std::u16string_view text);

// UTF-16 units of a UTF-8 text (bytes that are no UTF-8 count one each).
size_t Utf16Length(std::string_view utf8);

// Why a binding does not start.
enum class BindingRefusal {
  kNone,
  kNoInternet,     // "noInternetTip"
  kEmptyUser,      // "UserNameEmptyMsg"
  kEmptyPassword,  // "PasswordEmptyMsg"
  kShortPassword,  // "pwdLengthTip": 3 units or fewer
};
// The checks in their order: the network, an empty user ID, a password of
// 3 UTF-16 units or fewer. Nothing is trimmed.
BindingRefusal CheckBinding(bool internet, std::string_view user, std::string_view password);
// The message key of a refusal ("" for kNone).
const char* BindingRefusalKey(BindingRefusal refusal);

// The format with its first "%@" replaced by the argument (a format without
// one stays as it is).
std::string FormatWithArgument(const std::string& format, const std::string& argument);

// The success page's tip: "bindingQQSuccessTips" for QQ (4),
// "bindingWechatSuccessTips" for WeChat (3), "" (no text) otherwise.
std::string BindSuccessTipKey(uint64_t bindingType);

}  // namespace signin
