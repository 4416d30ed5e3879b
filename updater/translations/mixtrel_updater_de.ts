<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>mixtrel::updater::TfrmUpdater</name>
    <message>
        <source>Percentage</source>
        <translation>Prozent</translation>
    </message>
    <message>
        <source>Please, wait while downloading updates...</source>
        <translation>Updates werden heruntergeladen, bitte warten...</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Suche nach Updates...</translation>
    </message>
    <message>
        <source>%1 of %2 bytes</source>
        <translation>%1 von %2 Bytes</translation>
    </message>
</context>
<context>
    <name>mixtrel::updater::TkuWebUpdater</name>
    <message>
        <source>Something has gone wrong creating Php script.
No file has been created.</source>
        <translation>Beim Erstellen des PHP-Skripts ist ein Fehler aufgetreten.
Es wurde keine Datei erstellt.</translation>
    </message>
    <message>
        <source>Cannot contact the server to check if an update exists. Please, ensure to be connected to the Internet and then retry.</source>
        <translation>Der Server kann nicht erreicht werden, um nach einem Update zu suchen. Bitte stellen Sie sicher, dass Sie mit dem Internet verbunden sind, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>File not found!</source>
        <translation>Datei nicht gefunden!</translation>
    </message>
    <message>
        <source>The downloaded update could not be verified and has been removed. Nothing was installed.</source>
        <translation>Das heruntergeladene Update konnte nicht überprüft werden und wurde entfernt. Es wurde nichts installiert.</translation>
    </message>
    <message>
        <source>All files have been downloaded successfully.</source>
        <translation>Alle Dateien wurden erfolgreich heruntergeladen.</translation>
    </message>
    <message>
        <source>CheckUrl property cannot be empty.</source>
        <translation>Die Eigenschaft CheckUrl darf nicht leer sein.</translation>
    </message>
    <message>
        <source>DownloadUrl property cannot be empty.</source>
        <translation>Die Eigenschaft DownloadUrl darf nicht leer sein.</translation>
    </message>
    <message>
        <source>The script %1 has been correcly created in %2</source>
        <translation>Das Skript %1 wurde in %2 erfolgreich erstellt</translation>
    </message>
</context>
<context>
    <name>mixtrel::updater::UpdateDialog</name>
    <message>
        <source>Update available</source>
        <translation>Update verfügbar</translation>
    </message>
    <message>
        <source>A new version is available.</source>
        <translation>Eine neue Version ist verfügbar.</translation>
    </message>
    <message>
        <source>Version %1 is available.</source>
        <translation>Version %1 ist verfügbar.</translation>
    </message>
    <message>
        <source>Download size: %1</source>
        <translation>Downloadgröße: %1</translation>
    </message>
    <message>
        <source>&amp;Release notes:</source>
        <translation>&amp;Versionshinweise:</translation>
    </message>
    <message>
        <source>Release notes:</source>
        <translation>Versionshinweise:</translation>
    </message>
    <message>
        <source>Release notes</source>
        <translation>Versionshinweise</translation>
    </message>
    <message>
        <source>What the new version brings</source>
        <translation>Was die neue Version bringt</translation>
    </message>
    <message>
        <source>&amp;Install</source>
        <translation>&amp;Installieren</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Downloads the new version, checks it and starts its installer</source>
        <translation>Lädt die neue Version herunter, prüft sie und startet ihr Installationsprogramm</translation>
    </message>
    <message>
        <source>Remind me &amp;later</source>
        <translation>&amp;Später erinnern</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>Closes this window; the update is offered again later</source>
        <translation>Schließt dieses Fenster; das Update wird später erneut angeboten</translation>
    </message>
    <message>
        <source>&amp;Skip this version</source>
        <translation>Diese Version &amp;überspringen</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Diese Version überspringen</translation>
    </message>
    <message>
        <source>This version is not offered again; a later one will be</source>
        <translation>Diese Version wird nicht mehr angeboten, eine spätere schon</translation>
    </message>
</context>
<context>
    <name>mixtrel::updater::UpdatePath</name>
    <message>
        <source>Internet connection is broken.</source>
        <translation>Die Internetverbindung ist unterbrochen.</translation>
    </message>
    <message>
        <source>The update cannot be saved as %1: %2</source>
        <translation>Das Update kann nicht als %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <source>The update was not downloaded: other accounts can change the folder %1 (%2), so they could swap the installer before it starts.</source>
        <translation>Das Update wurde nicht heruntergeladen: Andere Benutzerkonten können den Ordner %1 ändern (%2) und so das Installationsprogramm austauschen, bevor es startet.</translation>
    </message>
    <message>
        <source>the file at %1 was replaced after it had been verified</source>
        <translation>die Datei unter %1 wurde ersetzt, nachdem sie überprüft worden war</translation>
    </message>
    <message>
        <source>The update was not started and has been removed. %1</source>
        <translation>Das Update wurde nicht gestartet und wurde entfernt. %1</translation>
    </message>
    <message>
        <source>The update feed was refused (%1): %2</source>
        <translation>Der Update-Feed wurde abgelehnt (%1): %2</translation>
    </message>
    <message>
        <source>The installer is not the one the update feed names (%1): %2</source>
        <translation>Das Installationsprogramm ist nicht das im Update-Feed genannte (%1): %2</translation>
    </message>
</context>
</TS>
