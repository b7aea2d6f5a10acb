#pragma once
// The picture picker's files: the user's pictures folder and the pictures
// in it that can be shared. Qt-free.
#include <cstddef>
#include <string>
#include <vector>

namespace dataarea {

// $XDG_PICTURES_DIR; else the XDG_PICTURES_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), with
// "$HOME" put in; else ~/Pictures. "" when there is no home.
std::string PicturesFolder();

// Whether a file name has a picture extension (.png, .jpg, .jpeg, .bmp,
// .gif), compared without case.
bool IsPictureName(const std::string& name);

// The regular picture files directly in folder (hidden ones left out),
// newest first (names in order between equal times), at most limit of
// them; empty when the folder cannot be read.
std::vector<std::string> ListPictures(const std::string& folder, size_t limit = 500);

}  // namespace dataarea
