<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>mixtrel::updater::FeedRefusal</name>
    <message>
        <source>the feed has %1 bytes, more than %2</source>
        <translation>Der Feed hat %1 Bytes, mehr als %2</translation>
    </message>
    <message>
        <source>the feed is larger than %1 bytes</source>
        <translation>Der Feed ist größer als %1 Bytes</translation>
    </message>
    <message>
        <source>the signature file is larger than %1 bytes</source>
        <translation>Die Signaturdatei ist größer als %1 Bytes</translation>
    </message>
    <message>
        <source>the signature file is larger than a signature line</source>
        <translation>Die Signaturdatei ist größer als eine Signaturzeile</translation>
    </message>
    <message>
        <source>the feed is not signed</source>
        <translation>Der Feed ist nicht signiert</translation>
    </message>
    <message>
        <source>the signature file is not a key id and an Ed25519 signature in base64 on one line</source>
        <translation>Die Signaturdatei enthält nicht eine Schlüssel-ID und eine Ed25519-Signatur in Base64 auf einer Zeile</translation>
    </message>
    <message>
        <source>the feed is signed with the key %1, which is not pinned</source>
        <translation>Der Feed ist mit dem Schlüssel %1 signiert, der nicht hinterlegt ist</translation>
    </message>
    <message>
        <source>the feed&apos;s signature does not verify under the key %1: the feed has been changed</source>
        <translation>Die Signatur des Feeds lässt sich mit dem Schlüssel %1 nicht bestätigen: Der Feed wurde verändert</translation>
    </message>
    <message>
        <source>the feed names the field &quot;%1&quot; twice</source>
        <translation>Der Feed nennt das Feld „%1“ zweimal</translation>
    </message>
    <message>
        <source>the feed has a field &quot;%1&quot; that this reader does not know</source>
        <translation>Der Feed hat ein Feld „%1“, das dieses Programm nicht kennt</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a field name in quotes</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde ein Feldname in Anführungszeichen erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected nothing after the object</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde nach dem Objekt nichts mehr erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected &quot;%2&quot;</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde „%2“ erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a value</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde ein Wert erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a number without leading zeros</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde eine Zahl ohne führende Nullen erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a digit</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde eine Ziffer erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a digit after the decimal point</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde eine Ziffer nach dem Dezimalpunkt erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a digit in the exponent</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde eine Ziffer im Exponenten erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected four hex digits after \u</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurden vier Hexadezimalziffern nach \u erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected the end of the string</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde das Ende der Zeichenkette erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected no control character inside a string</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 steht ein Steuerzeichen in einer Zeichenkette</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected UTF-8</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde UTF-8 erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected no low surrogate without a high one</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 steht ein niedriges Surrogat ohne hohes</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected a low surrogate after a high one</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde nach einem hohen Surrogat ein niedriges erwartet</translation>
    </message>
    <message>
        <source>the feed is not one flat JSON object: at byte %1, expected one of the escapes \&quot; \\ \/ \b \f \n \r \t \u</source>
        <translation>Der Feed ist kein einzelnes flaches JSON-Objekt: An Byte %1 wurde eine der Escape-Sequenzen \&quot; \\ \/ \b \f \n \r \t \u erwartet</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; holds an array; the feed is one flat object of strings and integers</source>
        <translation>Das Feld „%1“ des Feeds enthält ein Array; der Feed ist ein flaches Objekt aus Zeichenketten und ganzen Zahlen</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; holds an object; the feed is one flat object of strings and integers</source>
        <translation>Das Feld „%1“ des Feeds enthält ein Objekt; der Feed ist ein flaches Objekt aus Zeichenketten und ganzen Zahlen</translation>
    </message>
    <message>
        <source>the feed has no &quot;%1&quot;</source>
        <translation>Dem Feed fehlt das Feld „%1“</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; must be a string, not an integer</source>
        <translation>Das Feld „%1“ des Feeds muss eine Zeichenkette sein, keine ganze Zahl</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; must be a string, not %2</source>
        <translation>Das Feld „%1“ des Feeds muss eine Zeichenkette sein, nicht %2</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; must be an integer, not a string</source>
        <translation>Das Feld „%1“ des Feeds muss eine ganze Zahl sein, keine Zeichenkette</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; must be an integer, not %2</source>
        <translation>Das Feld „%1“ des Feeds muss eine ganze Zahl sein, nicht %2</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; &quot;%2&quot; is not dotted digits</source>
        <translation>Das Feld „%1“ des Feeds, „%2“, besteht nicht aus Ziffern mit Punkten</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; &quot;%2&quot; is no UTC time such as 2026-12-15T20:00:00Z</source>
        <translation>Das Feld „%1“ des Feeds, „%2“, ist keine UTC-Zeit wie 2026-12-15T20:00:00Z</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;size&quot; %1 is no byte count</source>
        <translation>Die Größe („size“) %1 des Feeds ist keine Anzahl von Bytes</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;size&quot; %1 is more than the largest file size, %2 bytes</source>
        <translation>Die Größe („size“) %1 des Feeds ist größer als die größte mögliche Dateigröße von %2 Bytes</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;sha256&quot; is not 64 hex digits</source>
        <translation>Das Feld „sha256“ des Feeds besteht nicht aus 64 Hexadezimalziffern</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;product&quot; is empty</source>
        <translation>Das Feld „product“ des Feeds ist leer</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;url&quot; is empty</source>
        <translation>Das Feld „url“ des Feeds ist leer</translation>
    </message>
    <message>
        <source>the feed&apos;s &quot;%1&quot; holds a control character</source>
        <translation>Das Feld „%1“ des Feeds enthält ein Steuerzeichen</translation>
    </message>
    <message>
        <source>the feed expires before it is published</source>
        <translation>Der Feed läuft ab, bevor er veröffentlicht wird</translation>
    </message>
    <message>
        <source>the feed expired at %1</source>
        <translation>Der Feed ist am %1 abgelaufen</translation>
    </message>
    <message>
        <source>the feed is published at %1, ahead of this clock by more than %2 s</source>
        <translation>Der Feed wird erst am %1 veröffentlicht, mehr als %2 s nach der Uhrzeit dieses Rechners</translation>
    </message>
    <message>
        <source>the feed is for &quot;%1&quot;, not &quot;%2&quot;</source>
        <translation>Der Feed ist für „%1“, nicht für „%2“</translation>
    </message>
    <message>
        <source>the feed offers %1, older than the %2 offered before</source>
        <translation>Der Feed bietet %1 an, älter als die zuvor angebotene Version %2</translation>
    </message>
    <message>
        <source>the feed was published at %1, before the one accepted last (%2)</source>
        <translation>Der Feed wurde am %1 veröffentlicht, vor dem zuletzt angenommenen (%2)</translation>
    </message>
    <message>
        <source>the feed offers %1, not newer than the running %2</source>
        <translation>Der Feed bietet %1 an, nicht neuer als die laufende Version %2</translation>
    </message>
    <message>
        <source>version %1 installs only over %2 or later, not over %3</source>
        <translation>Version %1 lässt sich nur über %2 oder neuer installieren, nicht über %3</translation>
    </message>
    <message>
        <source>cannot read the installer: %1</source>
        <translation>Das Installationsprogramm kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>cannot read the installer: it is not a regular file</source>
        <translation>Das Installationsprogramm kann nicht gelesen werden: Es ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>cannot open the installer %1: %2</source>
        <translation>Das Installationsprogramm %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>the installer&apos;s size of %1 bytes is not the feed&apos;s</source>
        <translation>Die Größe des Installationsprogramms von %1 Bytes ist nicht die im Feed genannte</translation>
    </message>
    <message>
        <source>the installer&apos;s SHA-256 %1 is not the feed&apos;s</source>
        <translation>Der SHA-256-Wert %1 des Installationsprogramms ist nicht der im Feed genannte</translation>
    </message>
    <message>
        <source>the installer is larger than the %1 bytes the feed names: the download was stopped there</source>
        <translation>Das Installationsprogramm ist größer als die im Feed genannten %1 Bytes: Der Download wurde dort abgebrochen</translation>
    </message>
</context>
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
    <message>
        <source>The picture &quot;%1&quot; cannot be loaded: %2</source>
        <translation>Die Grafik „%1“ kann nicht geladen werden: %2</translation>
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
