-- Sample rows for the test station. psql variables: guid (this station), other_guid
-- (a neighbouring station whose cameras this station also lists).
INSERT INTO userinfo (stationguid, username, fullname, userlevel) VALUES
  (:'guid', 'admin', 'Administrator', 0),
  (:'guid', 'operator', 'Night operator', 2),
  (:'guid', 'viewer', 'Lobby viewer', 3);
INSERT INTO cameragranted VALUES (:'guid', 2, 1, 7), (:'guid', 3, 2, 1);
INSERT INTO schetimecard (stationguid, name) VALUES (:'guid', 'Weekdays'), (:'guid', 'Weekend');
INSERT INTO schetimeframe (stationguid, timecardid, starttime, endtime) VALUES
  (:'guid', 1, 28800, 64800), (:'guid', 2, 0, 86400);
INSERT INTO recorddbinfo VALUES (:'guid', 'D:\Record\db', 4096);
INSERT INTO channelinfo (stationguid, camid, channelno, name) VALUES
  (:'guid', 1, 0, 'Gate'), (:'guid', 2, 0, 'Lobby'), (:'guid', 3, 0, 'Parking');
INSERT INTO scheevttimecard VALUES (:'guid', 1, 4);
INSERT INTO scheevtaction VALUES (:'guid', 10, 2, 'relay=1');
INSERT INTO scherectimeframe VALUES (:'guid', 1, 1, 1), (:'guid', 2, 2, 0);
INSERT INTO schebaktimecard VALUES (:'guid', 2, '\\nas\backup');
INSERT INTO schereccamlist VALUES (:'guid', 1, 1), (:'guid', 2, 1);
INSERT INTO scheevttrigger VALUES (:'guid', 10, 1);
INSERT INTO schetimeinterval VALUES (:'guid', 1, 1, 28800, 43200), (:'guid', 1, 2, 28800, 43200);
INSERT INTO schedayentryinfo VALUES (:'guid', '2024-12-25', 2);
INSERT INTO recordpath (stationguid, path, reservedmb) VALUES (:'guid', 'D:\Record', 2048), (:'guid', 'E:\Record', 1024);
INSERT INTO scherecexteventlist VALUES (:'guid', 1, 'door-open');
INSERT INTO camcfgdescinfo (stationguid, model, description) VALUES (:'guid', 'FD8169A', 'Fixed dome');
INSERT INTO camcfgsettingstock VALUES (:'guid', 1, 'videoin_c0_s0_resolution', '1920x1080');
INSERT INTO camcfgtemplatemap (stationguid, model, name) VALUES (:'guid', 'FD8169A', 'Default');
INSERT INTO camcfgtemplatexml VALUES (:'guid', 1, '<Template><Fps>30</Fps></Template>');
INSERT INTO cameramng (camname, stationguid, camip, mac, protocol, camport, camhttpsport, usessl, model, cruserid)
VALUES
  ('Gate', :'guid', '127.0.0.1', '0002D1000001', 0, 8081, 443, 0, 'FD8169A', 1),
  ('Lobby', :'guid', '127.0.0.1', '0002D1000002', 0, 8082, 8443, 1, 'IP8166', 1),
  ('Remote yard', :'other_guid', '127.0.0.1', '0002D1000009', 0, 8089, 443, 0, 'IB8369A', 1),
  ('Parking', :'guid', '127.0.0.1', '0002D1000003', 1, 8083, 443, 0, 'FE9180', 2);
INSERT INTO channellastbackuptimerecord VALUES (:'guid', 1, '2024-06-01 02:00:00');
INSERT INTO emapinfo (stationguid, name, imagepath) VALUES (:'guid', 'Ground floor', 'maps\ground.png');
INSERT INTO layoutdescset VALUES (1, :'guid', 'Quad'), (2, :'guid', 'Single');
INSERT INTO layoutmapset VALUES (:'guid', 1, 0, 1), (:'guid', 1, 1, 2), (:'guid', 2, 0, 4);
INSERT INTO limitation VALUES (:'guid', 'MaxCameras', 64);
INSERT INTO loginfo (stationguid, message) VALUES (:'guid', 'Station started'), (:'guid', 'Camera 2 connected');
INSERT INTO loginhistory (stationguid, userid) VALUES (:'guid', 1), (:'guid', 2), (:'guid', 1);
INSERT INTO logparam VALUES (:'guid', 'KeepDays', '30');
INSERT INTO nasserver (stationguid, path, username) VALUES (:'guid', '\\nas\video', 'backup');
INSERT INTO prioritycommand (stationguid, userid, priority) VALUES (:'guid', 1, 9);
INSERT INTO recordingcfg (stationguid, camid, recmode, fps) VALUES (:'guid', 1, 1, 30), (:'guid', 2, 0, 15);
INSERT INTO relaycmd (stationguid, command) VALUES (:'guid', 'DO1=ON');
INSERT INTO smtpserver (stationguid, server, port) VALUES (:'guid', 'mail.example.test', 587);
INSERT INTO stationcfgint VALUES (:'guid', 'LiveFps', 15), (:'guid', 'AutoBackup', 1);
INSERT INTO stationcfgstr VALUES (:'guid', 'StationName', 'Head office'), (:'guid', 'Language', 'en-US');
INSERT INTO stationrevision VALUES (:'guid', 12);
INSERT INTO substation VALUES (:'other_guid', :'guid', 'Warehouse', '127.0.0.1');
INSERT INTO userhistory (stationguid, userid, action) VALUES (:'guid', 1, 'Login'), (:'guid', 2, 'Playback');
INSERT INTO didorefname VALUES (:'guid', 1, 0, 0, 'Door contact');
INSERT INTO gsmmodem (stationguid, port, pin) VALUES (:'guid', 'COM3', '0000');
INSERT INTO shortmessagestore (stationguid, modemid, phone, body) VALUES (:'guid', 1, '+15550100', 'Motion at gate');
INSERT INTO substationgranted VALUES (:'guid', 1, :'other_guid');
INSERT INTO storageinfo VALUES ('C:\', 256000, 128000), ('D:\', 4096000, 1024000);
INSERT INTO matrixrecipientmng (stationguid, name, address) VALUES (:'guid', 'Video wall', '127.0.0.1:5000');
