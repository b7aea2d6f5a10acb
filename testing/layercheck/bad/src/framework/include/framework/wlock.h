#pragma once
namespace WBASELIB { class WLock {}; }
