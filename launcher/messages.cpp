/*
 * Holds the launcher's texts in one flat table, six translations to a message, and links result
 * codes to them. To show a failure, a caller passes its code to result_message and gives the
 * number it gets, with a language index, to message. The position of a string is its only key, so
 * inserting or removing a row shifts the number of each message after it, including the numbers
 * written out in result_message. Both functions only read constant data, so they can be called
 * from any thread.
 */
#include "launcher/messages.h"

namespace vantorelium::launcher {

namespace {

// One row per message: en, es, de, fr, it, pt.
constexpr const char* kMessages[kMessageCount * 6] = {
    // 0
    "A Vantorelium recomp", "Una recompilación de Vantorelium", "Eine Vantorelium-Rekompilierung",
    "Une recompilation de Vantorelium", "Una ricompilazione di Vantorelium", "Uma recompilação de Vantorelium",
    // 1
    "Select your game file", "Elige tu archivo del juego", "Wähle deine Spieldatei", "Sélectionnez votre fichier de jeu",
    "Scegli il tuo file di gioco", "Selecione seu arquivo do jogo",
    // 2
    "Choose a Vantorelium US NQZE revision 0 ROM or ZIP.", "Elige una ROM o ZIP de Vantorelium US NQZE revisión 0.",
    "Wähle eine ROM oder ZIP von Vantorelium US NQZE Revision 0.",
    "Choisissez une ROM ou un ZIP Vantorelium US NQZE révision 0.",
    "Scegli una ROM o uno ZIP di Vantorelium US NQZE revisione 0.",
    "Escolha uma ROM ou um ZIP de Vantorelium US NQZE revisão 0.",
    // 3
    "Select ROM", "Elegir ROM", "ROM wählen", "Sélectionner la ROM", "Scegli la ROM", "Selecionar ROM",
    // 4
    "Compatible ROM", "ROM compatible", "Kompatible ROM", "ROM compatible", "ROM compatibile", "ROM compatível",
    // 5
    "Change", "Cambiar", "Ändern", "Changer", "Cambia", "Alterar",
    // 6
    "Continue", "Continuar", "Weiter", "Continuer", "Continua", "Continuar",
    // 7
    "Back", "Atrás", "Zurück", "Retour", "Indietro", "Voltar",
    // 8
    "Choose install location", "Elige dónde instalar", "Wähle den Installationsort", "Choisissez l’emplacement d’installation",
    "Scegli dove installare", "Escolha o local de instalação",
    // 9
    "Browse…", "Examinar…", "Durchsuchen…", "Parcourir…", "Sfoglia…", "Procurar…",
    // 10
    "Install", "Instalar", "Installieren", "Installer", "Installa", "Instalar",
    // 11
    "Installing Carrowdunes", "Instalando Carrowdunes", "Carrowdunes wird installiert", "Installation de Carrowdunes",
    "Installazione di Carrowdunes", "Instalando Carrowdunes",
    // 12
    "Copying game files…", "Copiando archivos del juego…", "Spieldateien werden kopiert…", "Copie des fichiers du jeu…",
    "Copia dei file di gioco…", "Copiando arquivos do jogo…",
    // 13
    "Preparing this PC…", "Preparando este PC…", "Dieser PC wird vorbereitet…", "Préparation de ce PC…",
    "Preparazione di questo PC…", "Preparando este PC…",
    // 14
    "Verifying installation…", "Verificando la instalación…", "Installation wird geprüft…", "Vérification de l’installation…",
    "Verifica dell’installazione…", "Verificando a instalação…",
    // 15
    "Installed", "Instalado", "Installiert", "Installé", "Installato", "Instalado",
    // 16
    "Play", "Jugar", "Spielen", "Jouer", "Gioca", "Jogar",
    // 17
    "Add to Steam", "Añadir a Steam", "Zu Steam hinzufügen", "Ajouter à Steam", "Aggiungi a Steam", "Adicionar à Steam",
    // 18
    "Exit launcher", "Cerrar lanzador", "Launcher beenden", "Fermer le lanceur", "Chiudi il launcher", "Fechar iniciador",
    // 19
    "Choose a Steam account", "Elige una cuenta de Steam", "Wähle ein Steam-Konto", "Choisissez un compte Steam",
    "Scegli un account Steam", "Escolha uma conta da Steam",
    // 20
    "Accounts on this computer", "Cuentas en este equipo", "Konten auf diesem Computer", "Comptes sur cet ordinateur",
    "Account su questo computer", "Contas neste computador",
    // 21
    "Choose artwork", "Elige las imágenes", "Wähle die Grafiken", "Choisissez les visuels", "Scegli le immagini",
    "Escolha as imagens",
    // 22
    "Cover", "Portada", "Cover", "Jaquette", "Copertina", "Capa",
    // 23
    "Wide cover", "Portada ancha", "Breites Cover", "Jaquette large", "Copertina larga", "Capa larga",
    // 24
    "Hero", "Fondo", "Hintergrund", "Arrière-plan", "Sfondo", "Plano de fundo",
    // 25
    "Logo", "Logotipo", "Logo", "Logo", "Logo", "Logotipo",
    // 26
    "Icon", "Icono", "Symbol", "Icône", "Icona", "Ícone",
    // 27
    "Keep current", "Conservar la actual", "Aktuelle behalten", "Garder le visuel actuel", "Mantieni l’immagine attuale",
    "Manter a atual",
    // 28
    "Choose image…", "Elegir imagen…", "Bild wählen…", "Choisir une image…", "Scegli immagine…", "Escolher imagem…",
    // 29
    "Save any running game. If Steam is open, Add will close it and try to reopen it afterward.",
    "Guarda cualquier partida. Si Steam está abierto, se cerrará y se intentará volver a abrir después de añadir el juego.",
    "Speichere laufende Spiele. Falls Steam geöffnet ist, wird es geschlossen und danach erneut gestartet, sofern möglich.",
    "Sauvegardez vos parties. Si Steam est ouvert, il sera fermé puis relancé si possible.",
    "Salva le partite in corso. Se Steam è aperto, verrà chiuso e riaperto se possibile.",
    "Salve as partidas em andamento. Se a Steam estiver aberta, ela será fechada e reaberta se possível.",
    // 30
    "Add", "Añadir", "Hinzufügen", "Ajouter", "Aggiungi", "Adicionar",
    // 31
    "Added to Steam", "Añadido a Steam", "Zu Steam hinzugefügt", "Ajouté à Steam", "Aggiunto a Steam", "Adicionado à Steam",
    // 32
    "Done", "Hecho", "Fertig", "Terminé", "Fatto", "Concluído",
    // 33
    "Retry", "Reintentar", "Erneut versuchen", "Réessayer", "Riprova", "Tentar novamente",
    // 34
    "Select", "Elegir", "Auswählen", "Sélectionner", "Seleziona", "Selecionar",
    // 35
    "Cannot read the file. Choose a readable ROM or ZIP.", "No se puede leer el archivo. Elige una ROM o ZIP legible.",
    "Die Datei kann nicht gelesen werden. Wähle eine lesbare ROM oder ZIP.",
    "Impossible de lire le fichier. Choisissez une ROM ou un ZIP lisible.",
    "Impossibile leggere il file. Scegli una ROM o uno ZIP leggibile.",
    "Não foi possível ler o arquivo. Escolha uma ROM ou um ZIP legível.",
    // 36
    "This file is incomplete or damaged. Choose a complete ROM or ZIP.",
    "Este archivo está incompleto o dañado. Elige una ROM o ZIP completo.",
    "Diese Datei ist unvollständig oder beschädigt. Wähle eine vollständige ROM oder ZIP.",
    "Ce fichier est incomplet ou endommagé. Choisissez une ROM ou un ZIP complet.",
    "Questo file è incompleto o danneggiato. Scegli una ROM o uno ZIP completo.",
    "Este arquivo está incompleto ou danificado. Escolha uma ROM ou um ZIP completo.",
    // 37
    "Incompatible game file. Choose Vantorelium US NQZE revision 0.",
    "Archivo incompatible. Elige Vantorelium US NQZE revisión 0.",
    "Inkompatible Datei. Wähle Vantorelium US NQZE Revision 0.",
    "Fichier incompatible. Choisissez Vantorelium US NQZE révision 0.",
    "File incompatibile. Scegli Vantorelium US NQZE revisione 0.",
    "Arquivo incompatível. Escolha Vantorelium US NQZE revisão 0.",
    // 38
    "Choose an empty, writable installation folder.", "Elige una carpeta de instalación vacía y con permiso de escritura.",
    "Wähle einen leeren, beschreibbaren Installationsordner.",
    "Choisissez un dossier d’installation vide et accessible en écriture.",
    "Scegli una cartella di installazione vuota e scrivibile.",
    "Escolha uma pasta de instalação vazia e com permissão de gravação.",
    // 39
    "Installation failed. Check the package and available space, then retry.",
    "La instalación falló. Revisa el paquete y el espacio disponible y vuelve a intentarlo.",
    "Die Installation ist fehlgeschlagen. Prüfe das Paket und den freien Speicherplatz und versuche es erneut.",
    "L’installation a échoué. Vérifiez le paquet et l’espace disponible, puis réessayez.",
    "Installazione non riuscita. Controlla il pacchetto e lo spazio disponibile, poi riprova.",
    "A instalação falhou. Verifique o pacote e o espaço disponível e tente novamente.",
    // 40
    "Preparation failed. Check the game file and retry.", "La preparación falló. Revisa el archivo del juego y vuelve a intentarlo.",
    "Die Vorbereitung ist fehlgeschlagen. Prüfe die Spieldatei und versuche es erneut.",
    "La préparation a échoué. Vérifiez le fichier du jeu et réessayez.",
    "Preparazione non riuscita. Controlla il file di gioco e riprova.",
    "A preparação falhou. Verifique o arquivo do jogo e tente novamente.",
    // 41
    "Could not save preferences. Check folder permissions.",
    "No se pudieron guardar las preferencias. Revisa los permisos de la carpeta.",
    "Einstellungen konnten nicht gespeichert werden. Prüfe die Ordnerberechtigungen.",
    "Impossible d’enregistrer les préférences. Vérifiez les autorisations du dossier.",
    "Impossibile salvare le preferenze. Controlla i permessi della cartella.",
    "Não foi possível salvar as preferências. Verifique as permissões da pasta.",
    // 42
    "Could not start Carrowdunes. Check the installation.", "No se pudo iniciar Carrowdunes. Revisa la instalación.",
    "Carrowdunes konnte nicht gestartet werden. Prüfe die Installation.",
    "Impossible de lancer Carrowdunes. Vérifiez l’installation.",
    "Impossibile avviare Carrowdunes. Controlla l’installazione.",
    "Não foi possível iniciar Carrowdunes. Verifique a instalação.",
    // 43
    "No supported Steam account was found. Sign in to Steam and try again.",
    "No se encontró ninguna cuenta de Steam compatible. Inicia sesión en Steam y vuelve a intentarlo.",
    "Es wurde kein unterstütztes Steam-Konto gefunden. Melde dich bei Steam an und versuche es erneut.",
    "Aucun compte Steam compatible n’a été trouvé. Connectez-vous à Steam et réessayez.",
    "Nessun account Steam supportato trovato. Accedi a Steam e riprova.",
    "Nenhuma conta da Steam compatível foi encontrada. Entre na Steam e tente novamente.",
    // 44
    "A game is running. Save and close it before adding the shortcut.",
    "Hay un juego en marcha. Guarda y ciérralo antes de añadir el acceso directo.",
    "Ein Spiel läuft. Speichere und schließe es, bevor du die Verknüpfung hinzufügst.",
    "Un jeu est en cours. Sauvegardez-le et fermez-le avant d’ajouter le raccourci.",
    "Un gioco è in esecuzione. Salvalo e chiudilo prima di aggiungere il collegamento.",
    "Um jogo está em execução. Salve e feche-o antes de adicionar o atalho.",
    // 45
    "Steam did not close. Close it normally, then retry.", "Steam no se cerró. Ciérralo de forma normal y vuelve a intentarlo.",
    "Steam wurde nicht beendet. Beende es normal und versuche es erneut.",
    "Steam ne s’est pas fermé. Fermez-le normalement, puis réessayez.",
    "Steam non si è chiuso. Chiudilo normalmente, poi riprova.",
    "A Steam não fechou. Feche-a normalmente e tente novamente.",
    // 46
    "Could not save the Steam shortcut. Check access to the Steam folder.",
    "No se pudo guardar el acceso directo de Steam. Revisa el acceso a la carpeta de Steam.",
    "Die Steam-Verknüpfung konnte nicht gespeichert werden. Prüfe den Zugriff auf den Steam-Ordner.",
    "Impossible d’enregistrer le raccourci Steam. Vérifiez l’accès au dossier Steam.",
    "Impossibile salvare il collegamento di Steam. Controlla l’accesso alla cartella di Steam.",
    "Não foi possível salvar o atalho da Steam. Verifique o acesso à pasta da Steam.",
    // 47
    "The shortcut was saved. Open Steam manually.", "El acceso directo se guardó. Abre Steam manualmente.",
    "Die Verknüpfung wurde gespeichert. Öffne Steam selbst.",
    "Le raccourci a été enregistré. Ouvrez Steam manuellement.",
    "Il collegamento è stato salvato. Apri Steam manualmente.",
    "O atalho foi salvo. Abra a Steam manualmente.",
    // 48
    "Choose a readable PNG or JPEG image.", "Elige una imagen PNG o JPEG legible.", "Wähle ein lesbares PNG- oder JPEG-Bild.",
    "Choisissez une image PNG ou JPEG lisible.", "Scegli un’immagine PNG o JPEG leggibile.",
    "Escolha uma imagem PNG ou JPEG legível.",
    // 49
    "Update available", "Actualización disponible", "Update verfügbar", "Mise à jour disponible", "Aggiornamento disponibile",
    "Atualização disponível",
    // 50
    "Download update", "Descargar actualización", "Update herunterladen", "Télécharger la mise à jour", "Scarica l’aggiornamento",
    "Baixar atualização",
    // 51
    "Later", "Más tarde", "Später", "Plus tard", "Più tardi", "Mais tarde",
    // 52
    "Loading SteamGridDB artwork…", "Cargando imágenes de SteamGridDB…", "SteamGridDB-Grafiken werden geladen…",
    "Chargement des visuels SteamGridDB…", "Caricamento delle immagini SteamGridDB…", "Carregando imagens do SteamGridDB…",
    // 53
    "SteamGridDB artwork is unavailable for this category.", "No hay imágenes de SteamGridDB para esta categoría.",
    "Für diese Kategorie gibt es keine SteamGridDB-Grafiken.",
    "Aucun visuel SteamGridDB n’est disponible pour cette catégorie.",
    "Nessuna immagine SteamGridDB disponibile per questa categoria.",
    "Não há imagens do SteamGridDB disponíveis para esta categoria.",
    // 54
    "Could not download the selected image. Retry or keep the current artwork.",
    "No se pudo descargar la imagen elegida. Vuelve a intentarlo o conserva la imagen actual.",
    "Das gewählte Bild konnte nicht heruntergeladen werden. Versuche es erneut oder behalte die aktuelle Grafik.",
    "Impossible de télécharger l’image choisie. Réessayez ou gardez le visuel actuel.",
    "Impossibile scaricare l’immagine scelta. Riprova o mantieni l’immagine attuale.",
    "Não foi possível baixar a imagem escolhida. Tente novamente ou mantenha a imagem atual.",
};

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run and need not
// be copied. The two arguments are treated differently when out of range: an unknown message has
// no sensible substitute and gives an empty view, while an unknown language still gives a readable
// text.
std::string_view message(int number, int language) {
    // Accepts 0 to kMessageCount - 1. A negative number would read in front of the table, and
    // kMessageCount itself would read just past its end.
    if (number < 0 || number >= kMessageCount) {
        return {};
    }
    // The columns are 0 English, 1 Spanish, 2 German, 3 French, 4 Italian and 5 Portuguese;
    // anything else becomes English. Without this check a wrong index would slide into a
    // neighbouring row: message 3 with language 7 would read element 25, the Spanish text of
    // message 4. The 6 is the row width, so another language means changing it here, in the array
    // size and in the index calculation, and adding a string to each row.
    if (language < 0 || language >= 6) {
        language = 0;
    }
    // Message 16 in German is element 16 * 6 + 2 = 98, "Spielen". The last string of row 54 is
    // element 54 * 6 + 5 = 329. kMessageCount has to match the number of rows: too small does not
    // compile, while too large leaves null pointers at the end, and a string_view must not be
    // built from those.
    return kMessages[number * 6 + language];
}

// Returns a message number rather than a text, so the result does not depend on the language and
// the same error can be shown again after the language changes. No case stands for plain success,
// so callers have to test for that first; otherwise they would get the installation failure text
// from the default.
int result_message(int code) {
    // The pairs are listed one by one because no fixed offset links them: code 1 gives 35, code 12
    // gives 43 and code 16 gives 48. A new code needs its own case, or it ends in the default.
    switch (code) {
        // Codes 1 to 3 separate three problems with the chosen game file, each with its own
        // remedy. This one says that the file could not be read at all.
        case 1: return 35;
        // The file is incomplete or damaged, so the text asks for a complete copy.
        case 2: return 36;
        // The file is not the supported game or revision, so the text names the one that is
        // needed.
        case 3: return 37;
        // Codes 4 and 5 share one text, which names both conditions for the folder, empty and
        // writable, so it fits whichever of them is not met.
        case 4:
        case 5: return 38;
        // Codes 6 and 7 share the general installation failure, which points to the package and
        // the free space. The default returns the same number.
        case 6:
        case 7: return 39;
        // Preparation has its own text because it sends the user back to the game file, not to the
        // package or the disk space.
        case 8: return 40;
        // Concerns saved preferences only; the text points to folder permissions and does not
        // suggest that the installation is damaged.
        case 9: return 41;
        // Codes 10 and 11 both mean to the user that the game did not start, and both texts lead
        // to checking the installation.
        case 10:
        case 11: return 42;
        // begin_add_to_steam sets code 12 when the account list is empty. In Spanish the text is
        // element 43 * 6 + 1 = 259, which asks the user to sign in to Steam and try again.
        case 12: return 43;
        // Codes 13 and 14 both ask the user to close something and retry, but they need separate
        // texts: here it is a running game, whose progress has to be saved first.
        case 13: return 44;
        // Here it is Steam itself that did not close, and the text asks for a normal exit.
        case 14: return 45;
        // Code 18 stands beside 15, out of numeric order, because both return the text about a
        // shortcut that could not be saved. Keep them together when adding cases between them.
        case 15:
        case 18: return 46;
        // choose_artwork_file sets code 16 when the picked picture cannot be loaded. The number
        // jumps from 46 to 48 because 47 belongs to code 19.
        case 16: return 48;
        // The Steam task returns code 17 when a chosen catalogue picture came back empty. The text
        // offers two ways on: retrying downloads it again, while keeping the current artwork
        // resets the choice to -1, so the next attempt skips that download. The picture's credit
        // travels in the result itself and is not part of this text.
        case 17: return 54;
        // The one code here that reports a partial success: the shortcut was saved and only
        // opening Steam is left to the user. poll_tasks therefore shows the success page together
        // with this notice. Using a failure text here would lead the user to add the game a second
        // time.
        case 19: return 47;
        // Any code without a case, negative ones included, gets the general installation failure,
        // so the returned number always names an existing row and message never gives back an
        // empty text for it.
        default: return 39;
    }
}

}  // namespace vantorelium::launcher
