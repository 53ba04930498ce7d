// Demonstração de cada recurso da ponte window.pelvar.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };

  var log = function (text, failed) {
    var item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString('pt-BR') + ' — ' + text;
    if (failed) item.className = 'erro';
    $('log').prepend(item);
  };

  var describe = function (value) {
    return value instanceof Error ? value.message : typeof value === 'string' ? value : JSON.stringify(value);
  };

  var showRecord = function (record) {
    $('update-record').textContent = JSON.stringify(record, null, 2);
  };

  var bridge = window.pelvar;
  if (!bridge) {
    $('bridge').textContent = 'Ponte ausente em ' + location.origin + ': abra esta página no app Pelvar.';
    document.querySelectorAll('button').forEach(function (b) { b.disabled = true; });
    return;
  }
  $('bridge').textContent = 'Ponte presente em ' + location.origin + ' (shell ' + bridge.shell +
    ', plataforma ' + bridge.platform + ', esquema ' + bridge.scheme + ').';

  bridge.updates.onChange(function (record) {
    showRecord(record);
    log('onChange: status ' + record.status + (record.error ? ', erro: ' + record.error : ''));
  });

  $('open-link').onclick = function () {
    bridge.openExternal($('link-url').value);
    log('Pedido para abrir ' + $('link-url').value + ' no navegador.');
  };

  $('attention').onclick = function () {
    log('Vou pedir atenção em 3 segundos.');
    setTimeout(function () {
      bridge.attention();
      log('Atenção pedida.');
    }, 3000);
  };

  $('notify').onclick = function () {
    bridge.notify($('notify-title').value, $('notify-body').value).then(function () {
      log('Notificação enviada.');
    });
  };

  var lastSaved = null;
  $('save').onclick = function () {
    var bytes = new TextEncoder().encode($('save-text').value);
    var binary = '';
    bytes.forEach(function (b) { binary += String.fromCharCode(b); });
    bridge.saveFile($('save-name').value, btoa(binary)).then(function (path) {
      if (path === null) {
        log('Salvamento cancelado.');
        return;
      }
      lastSaved = path;
      $('saved-path').textContent = path;
      $('reveal').disabled = false;
      log('Arquivo salvo em ' + path);
    }, function (error) {
      log('Falha ao salvar: ' + describe(error), true);
    });
  };

  $('reveal').onclick = function () {
    if (lastSaved) {
      bridge.reveal(lastSaved);
      log('Pedido para mostrar ' + lastSaved + ' no gerenciador de arquivos.');
    }
  };

  var updateAction = function (name, run) {
    return function () {
      log(name + '…');
      run().then(function (record) {
        showRecord(record);
        log(name + ': status ' + record.status + (record.error ? ', erro: ' + record.error : ''));
      }, function (error) {
        log(name + ' falhou: ' + describe(error), true);
      });
    };
  };
  $('update-state').onclick = updateAction('Estado da atualização', bridge.updates.state);
  $('update-check').onclick = updateAction('Procura de atualização', bridge.updates.check);
  $('update-install').onclick = updateAction('Instalação da atualização', bridge.updates.install);

  bridge.updates.state().then(showRecord, function (error) {
    log('Estado da atualização indisponível: ' + describe(error), true);
  });
})();
