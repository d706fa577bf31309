// Lines the installer shows on a screen only, after a catalogue message
// whose text cannot say what the user needs to know: why a file could not
// be read, that a kit is damaged rather than a disk full. They are not part
// of the message catalogue, whose texts stay the original program's, and a
// file or a pipe never gets them, so its bytes stay exactly the old ones.
// Code page 850, English first.
#pragma once

#include "installer/messages.h"

// A file that exists and cannot be opened or read: its name, the reason.
inline constexpr MessagePair kNoteCannotRead = {{
    "%s exists but cannot be read: %s.\n",
    "%s existe mais ne peut pas \x88tre lu: %s.\n",
}};

// A volume file that cannot serve: its name, the reason.
inline constexpr MessagePair kNoteBadVolume = {{
    "%s cannot serve as a volume file: %s.\n",
    "%s ne peut pas servir de volume: %s.\n",
}};

// A file whose bytes ran past the start of the next file: the volume that
// ended before the catalog says.
inline constexpr MessagePair kNoteShortVolume = {{
    "The kit's volume %s is damaged: it ends before its catalog says. The disk is not full.\n",
    "Le volume %s du kit est endommag\x82: il finit avant ce que dit son catalogue. Le disque n'est pas plein.\n",
}};

// The same where no volume ended: the catalog's places overlap.
inline constexpr MessagePair kNoteOverlap = {{
    "The kit's catalog places this file over the next one: the kit is damaged. The disk is not full.\n",
    "Le catalogue du kit place ce fichier sur le suivant: le kit est endommag\x82. Le disque n'est pas plein.\n",
}};

// A file whose bytes differ from the kit's SHA256.SUM.
inline constexpr MessagePair kNoteDigest = {{
    "The bytes of this file differ from the kit's SHA256.SUM: the kit is damaged. The disk is not full.\n",
    "Les octets de ce fichier diff\x8Arent de SHA256.SUM du kit: le kit est endommag\x82. Le disque n'est pas plein.\n",
}};

// A file written whose bytes cannot be read back for the check against the
// kit's SHA256.SUM: its name, the reason.
inline constexpr MessagePair kNoteCannotCheck = {{
    "%s cannot be read back to be checked against the kit's SHA256.SUM: %s.\n",
    "%s ne peut pas \x88tre relu pour \x88tre v\x82rifi\x82 avec SHA256.SUM du kit: %s.\n",
}};

// A file the kit's SHA256.SUM does not list.
inline constexpr MessagePair kNoteUnlisted = {{
    "The kit's SHA256.SUM does not list this file: it cannot be checked and is not installed.\n",
    "SHA256.SUM du kit ne cite pas ce fichier: il ne peut pas \x88tre v\x82rifi\x82 et n'est pas install\x82.\n",
}};

// A destination argument over the length limit: its length, the limit.
inline constexpr MessagePair kNoteDestinationTooLong = {{
    "The destination has %zu characters; at most %zu are allowed.\n",
    "La destination a %zu caract\x8Ares; au plus %zu sont permis.\n",
}};

// A directory or file the system would not create: its reason.
inline constexpr MessagePair kNoteSystemReason = {{
    "The system's reason: %s.\n",
    "Raison du syst\x8Ame: %s.\n",
}};

// A typed path with a character that code page 850 lacks.
inline constexpr MessagePair kNoteNotInCodePage = {{
    "The path holds a character that code page 850 lacks (the kit's character set); type it without it.\n",
    "Le chemin contient un caract\x8Are absent de la page de code 850 (celle du kit); tapez-le sans lui.\n",
}};

// The reasons the system cannot say in the dialogue's language.
inline constexpr MessagePair kReasonDirectory = {{"it is a directory", "c'est un r\x82pertoire"}};
inline constexpr MessagePair kReasonNotAFile = {{"it is not a regular file", "ce n'est pas un fichier ordinaire"}};
inline constexpr MessagePair kReasonEndedEarly = {{"it ends before its last byte", "il finit avant son dernier octet"}};
