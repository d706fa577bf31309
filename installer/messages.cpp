/*
 * Holds the installer's texts: a constant table of English and French pairs and the welcome
 * banner. The table's entries are tied to the MsgKey values only by their position, so an entry
 * added or moved must keep the enum's order; the names in the block comments are not checked. msg
 * picks one text of a pair through message_pair, which indexes the table by the key's value.
 * banner builds its text on its first call and hands back that same string from then on.
 */
#include "installer/messages.h"

#include <array>

namespace {

// Accented letters are code page 850 bytes: 0x82 e-acute, 0x85 a-grave,
// 0x87 c-cedilla, 0x88 e-circumflex. A literal is split after an escape
// wherever the next character would otherwise extend the hex escape.
constexpr std::array<MessagePair, kMessageCount> kCatalogue = {{
    /* MSG_INTRO_1 */
    {{"\nThis program will allow the installation of one or more packages\n",
      "\nAvec ce programme on peut installer plusieurs progiciels\n"}},
    /* MSG_INTRO_2 */
    {{"and the option of changing the destination path for file packages.\n\n",
      "et changer le r\x82pertoire de destination pour les fichiers des progiciels.\n\n"}},
    /* MSG_CANNOT_OPEN */
    {{"\nError: Unable to open '%s'.\n",
      "\nErreur: Incapable d'ouvrir '%s'.\n"}},
    /* MSG_INSERT_DISK */
    {{"\r%s\rPlease put disk %d in disk drive and press any key to continue.",
      "\r%s\rVeuillez mettre le disque %d et poussez une cl\x82 pour poursuivre."}},
    /* MSG_TYPE */
    {{"Type:     %s\n",
      "Type:     %s\n"}},
    /* MSG_KIT */
    {{"Kit:      %s\n",
      "Trousse:  %s\n"}},
    /* MSG_LICENSEE */
    {{"Licensee: %s\n",
      "D\x82tenteur du permis d'utilisation: %s\n"}},
    /* MSG_UNEXPECTED_EOF */
    {{"\nError: Unexpected end of the file '%s'.\n",
      "\nErreur: Fin inattendue du fichier '%s'.\n"}},
    /* MSG_NO_PACKAGE_COUNT: the French text has no final line feed. */
    {{"\nError: No value assigned to number of packages.\n",
      "\nErreur: Aucune valeur attribu\x82" "e pour le nombre de progiciels."}},
    /* MSG_TOO_MANY_PACKAGES */
    {{"\nError: The number of packages (%d) is greater than program capacity (%d).\n",
      "\nErreur: Le nombre de progiciels (%d) est sup\x82rieur \x85 la capacit\x82 du programme (%d).\n"}},
    /* MSG_NO_PACKAGES */
    {{"\nError: Surely the number of packages must be greater than zero.\n",
      "\nErreur: Le nombre de progiciels doit certainement \x88tre sup\x82rieur \x85 z\x82ro.\n"}},
    /* MSG_PACKAGES_AT_CAPACITY */
    {{"Warning: The number of packages (%d) equals the maximum capacity of the program (%d).\n\n",
      "Avertissement: Le nombre de progiciels (%d) est \x82gal \x85 la capacit\x82 maximale du programme (%d).\n\n"}},
    /* MSG_BAD_PACKAGE_LINE */
    {{"\nError: Trouble reading package name and/or source path from the file '%s'.\n",
      "\nErreur: Difficult\x82 lors de la lecture du nom de la partie et/ou du r\x82pertoire de destination \x85 "
      "partir du fichier '%s'.\n"}},
    /* MSG_ASK_INSTALL_PACKAGE */
    {{"\nDo you wish to install the '%s' package (%ldK) ",
      "\nD\x82sirez-vous installer la partie '%s' (%ldK) "}},
    /* MSG_ASK_PATH: the backspace puts the closing bracket over the path's
       final separator; the French text ends without a blank. */
    {{"\nDefault or new installation path [%s\b] ? ",
      "\nAffectation implicite ou nouveau parcours d'installation [%s\b] ?"}},
    /* MSG_BAD_PATH */
    {{"bad path %s\n",
      "Mauvais r\x82pertoire %s\n"}},
    /* MSG_SUMMARY_HEADING */
    {{"\n   Size Package               Installation Path\n   ---- -------               -----------------\n",
      "\n Grandeur Progiciel           Parcours d'installation\n -------- ---------           -----------------------\n"}},
    /* MSG_CHANGE_SELECTIONS */
    {{"\nDo you wish to change any of the above selections ",
      "\nD\x82sirez-vous changer une des s\x82lections ci-dessus "}},
    /* MSG_ASK_PROMPT_OVERWRITE */
    {{"\nDo you wish to be prompted before an existing file is replaced ",
      "\nD\x82sirez-vous que l'ordinateur vous demande l'autorisation avant de remplacer un fichier existant "}},
    /* MSG_ENTER_YES_NO */
    {{"\nEnter Y or N: ",
      "\nAppuyez sur O ou sur N: "}},
    /* MSG_BAD_FILE_LINE */
    {{"\nError: Trouble reading package number and/or file specification from the file '%s'.\n",
      "\nErreur: Difficult\x82 lors de la lecture du num\x82ro de la partie et/ou des sp\x82" "cifications du "
      "fichier \x85 partir du fichier '%s'.\n"}},
    /* MSG_TOO_MANY_FILES: the French text does not show the capacity. */
    {{"\nError: The number of files (%d) is greater than program capacity (%d).\n",
      "\nErreur: Le nombre de fichiers (%d) est sup\x82rieur \x85 la capacit\x82 du programme.\n"}},
    /* MSG_BAD_PACKAGE_NUMBER */
    {{"\nError: '%d' is an invalid package number.\n",
      "\nErreur: '%d' est un num\x82ro de partie invalide.\n"}},
    /* MSG_CANNOT_CLOSE */
    {{"\nError: Unable to properly close '%s'.\n",
      "\nErreur: Incapable de fermer '%s' de la fa\x87on appropri\x82" "e.\n"}},
    /* MSG_NOT_A_DIRECTORY */
    {{"\nError: '%s' is an existing file, not a directory\n",
      "\nErreur: '%s' est un fichier existant, pas un r\x82pertoire.\n"}},
    /* MSG_CANNOT_CREATE_DIRECTORY */
    {{"\nError: cannot create directory '%s'\n",
      "\nErreur: Impossible de cr\x82" "er le r\x82pertoire '%s'\n"}},
    /* MSG_FILE_IS_DIRECTORY */
    {{"\nError: cannot create file '%s' - is a directory\n",
      "\nErreur: Impossible de cr\x82" "er le fichier '%s' - c'est un r\x82pertoire\n"}},
    /* MSG_ASK_OVERWRITE */
    {{"\r%s\rFile '%s' exists. Ok to overwrite ",
      "\r%s\rLe fichier '%s' existe.  Superposition d'\x82" "criture autoris\x82" "e "}},
    /* MSG_CANNOT_CREATE_FILE */
    {{"\nError: cannot create file '%s'\n",
      "\nErreur: Impossible de cr\x82" "er le fichier '%s'\n"}},
    /* MSG_NOT_INSTALLED */
    {{"\r%s\rFile '%s' was not installed.\r",
      "\r%s\rLe fichier '%s' n'a pas \x82t\x82 install\x82.\r"}},
    /* MSG_CANNOT_OPEN_FOR_WRITING */
    {{"\nError: Unable to open '%s' for writing.\n",
      "\nErreur: Incapable d'ouvrir '%s' en \x82" "criture.\n"}},
    /* MSG_CANNOT_OPEN_FOR_READING */
    {{"\nError: Unable to open the file '%s' for reading.\n",
      "\nErreur: Incapable d'ouvrir le fichier '%s'.\n"}},
    /* MSG_STATUS_READING: every status label is 12 characters and a CR. */
    {{"reading:    \r",
      "lecture:    \r"}},
    /* MSG_STATUS_WRITING */
    {{"writing:    \r",
      "\x82" "criture:   \r"}},
    /* MSG_WRITE_FAILED */
    {{"\nError: File '%s' could not be successfully written.\n       Check if disk is full.\n",
      "\nErreur: Le fichier '%s' n'a pas \x82t\x82 \x82" "crit..\n        V\x82rifiez si le disque dur est plein.\n"}},
    /* MSG_STATUS_CREATED */
    {{"created:    \r",
      "cr\x82\x82:       \r"}},
    /* MSG_FINISHED */
    {{"\r%s\r\nFinished installation of selected packages.\n",
      "\r%s\r\nLa d\x82" "condensation des parties choisis est termin\x82" "e.\n"}},
    /* MSG_SET_ENVIRONMENT */
    {{"\nRemember to set the VOLK and VELK environment variables!\n",
      "\nN'oubliez pas de sauvegarder les variables d'environnement VOLK et VELK!\n"}},
    /* MSG_END */
    {{"\nEND of VELK & VOLK Installation Program.\n\n",
      "\nFIN du programme d'installation de la VELK et du VOLK.\n\n"}},
    /* MSG_END_OF_INPUT */
    {{"\nError: The answers ended before the installation was complete.\n",
      "\nErreur: Les r\x82ponses se sont termin\x82" "es avant la fin de l'installation.\n"}},
    /* MSG_CANNOT_READ_VOLUME */
    {{"\nError: Unable to read the file '%s'.\n",
      "\nErreur: Incapable de lire le fichier '%s'.\n"}},
    /* MSG_BAD_FILE_PLACE */
    {{"\nError: The catalog places file '%s' at disk %d, offset %ld, where no volume can hold it.\n",
      "\nErreur: Le catalogue place le fichier '%s' au disque %d, position %ld, hors de tout volume.\n"}},
    /* MSG_DESTINATION_IN_USE */
    {{"\nError: '%s' is in use by another installation (process %ld).\n",
      "\nErreur: '%s' est utilis\x82 par une autre installation (processus %ld).\n"}},
    /* MSG_INTERRUPTED_RUN_UNDONE */
    {{"\nAn interrupted installation into '%s' was undone: %d files put back, %d removed.\n",
      "\nUne installation interrompue dans '%s' a \x82t\x82 annul\x82" "e: %d fichiers remis, %d supprim\x82s.\n"}},
    /* MSG_INTERRUPTED_RUN_NOT_UNDONE */
    {{"\nError: An interrupted installation into '%s' could not be undone.\n",
      "\nErreur: Une installation interrompue dans '%s' n'a pas pu \x88tre annul\x82" "e.\n"}},
    /* MSG_INTERRUPTED_RUN_FINISHED */
    {{"\nAn interrupted installation into '%s' was completed: %d kept-back copies removed.\n",
      "\nUne installation interrompue dans '%s' a \x82t\x82 achev\x82" "e: %d copies gard\x82" "es supprim\x82" "es.\n"}},
    /* MSG_RUN_RECORD_REFUSED */
    {{"\nError: The record '%s' of an interrupted installation names '%s', which %s.\n"
      "Nothing was undone and the record stays. If no installation was interrupted there, the record is not\n"
      "this program's: look at what it names, remove it and start again.\n",
      "\nErreur: L'enregistrement '%s' d'une installation interrompue nomme '%s', qui %s.\n"
      "Rien n'a \x82t\x82 annul\x82 et l'enregistrement reste. Si aucune installation n'y a \x82t\x82 interrompue,\n"
      "il ne vient pas de ce programme: examinez ce qu'il nomme, supprimez-le et recommencez.\n"}},
}};

// Builds the 348-byte banner: 13 line feeds, nine framed lines of 65 bytes or fewer (each led by a
// tab and ended by a line feed), then 7 line feeds. That is 13 + 65 + 65 + 5 × 10 + 65 + 65 + 9 ×
// 2 + 7 = 348.
std::string make_banner() {
    // The top line is 65 bytes: an opening byte, 63 copies of one byte, and a closing byte. With
    // the leading tab it runs from column 8 to column 72.
    const std::string top = "\xC9" + std::string(63, '\xCD') + "\xBB";
    // Ten bytes that line up with the 65-byte lines on a screen with tab stops every 8 columns.
    // After the leading tab the first byte sits at column 8, and the eight tabs then carry the
    // cursor through 16, 24 and so on to 72, where the second byte lands under the top line's last
    // one.
    const std::string empty = "\xBA\t\t\t\t\t\t\t\t\xBA";
    // Both welcome lines are 65 bytes, 63 between their end bytes: 6 blanks, 48 characters and 9
    // blanks here, and 5 blanks, 52 characters and 6 blanks in French. A text changed here must
    // keep its width, or its end byte falls out of the frame.
    const std::string welcome_en = "\xBA      Welcome to the VELK & VOLK Installation Program.         \xBA";
    const std::string welcome_fr = "\xBA     Bienvenue au programme d'installation de la BD/VOLK.      \xBA";
    const std::string bottom = "\xC8" + std::string(63, '\xCD') + "\xBC";
    // The 13 line feeds push whatever was on the screen up and place the frame lower down.
    std::string text(13, '\n');
    // The order of the pointers is the order of the lines on screen, with empty lines between and
    // around the two welcome texts.
    for (const std::string* line : {&top, &empty, &empty, &welcome_en, &empty, &welcome_fr, &empty, &empty, &bottom}) {
        // Every line, the empty ones included, starts with a tab. The column arithmetic of the
        // empty line depends on that tab.
        text += '\t';
        text += *line;
        text += '\n';
    }
    // The 7 trailing line feeds are part of the 348 bytes that the header states.
    text += std::string(7, '\n');
    return text;
}

}  // namespace

// kCatalogue's operator[] does no bounds check, so key must lie below kMessageCount. Passing
// kMessageCount itself or a value cast from outside the enum reads past the table.
const MessagePair& message_pair(MsgKey key) { return kCatalogue[static_cast<std::size_t>(key)]; }

// Any language value other than French selects the English text at index 0. French selects index
// 1, the same as its enum value.
const char* msg(Language language, MsgKey key) { return message_pair(key).text[language == French ? 1 : 0]; }

// A function-local static is built once, on the first call, and the language rules make that first
// build thread-safe. The returned reference stays valid until the program ends, so callers may
// keep it.
const std::string& banner() {
    static const std::string text = make_banner();
    return text;
}
