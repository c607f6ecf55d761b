// The product's own addresses and the maker's name, kept in one place.
#pragma once

namespace kestrune {

// Where feedback and support mails go; the About text of every language names it too.
inline constexpr char FEEDBACK_ADDRESS[] = "feedback@kestrune.org";
// The product's page in the store, the target of the rating links.
inline constexpr char APP_STORE_URL[] = "https://kestrune.org/store";
// The maker as the texts sign it.
inline constexpr char MAKER_NAME[] = "The Kestrune developers";

}  // namespace kestrune
